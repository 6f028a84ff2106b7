// The 3D skin viewer, loaded on first use only: its code is a script of its
// own that the page fetches when a skin is first rendered.

export type SkinViewerModule = typeof import('skinview3d');

let loading: Promise<SkinViewerModule> | null = null;

export function loadSkinViewer(): Promise<SkinViewerModule> {
  loading ??= import('skinview3d');
  return loading;
}

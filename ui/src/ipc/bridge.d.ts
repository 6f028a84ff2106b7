// The shell's page bridge, present before the page's scripts run.
export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export interface BridgeWindow {
  readonly label: string;
  /** The window is drawn without a GPU; absent from shells that do not tell. */
  readonly drawnInSoftware?: boolean;
  minimize(): Promise<null>;
  close(): Promise<null>;
  startDragging(): Promise<null>;
  toggleMaximize(): Promise<null>;
  isMaximized(): Promise<boolean>;
  onResized(handler: () => void): Promise<() => void>;
}

export interface Bridge {
  invoke(name: string, args?: object | ArrayBufferView): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void>;
  readonly window: BridgeWindow;
}

declare global {
  interface Window {
    __ORVALIS__?: Bridge;
  }
}

// Pieces of the desktop end-to-end scripts: Xvfb with a window manager
// (openbox), a private session bus (with gnome-keyring, or with a Secret
// Service that takes calls and never answers), private HOME and XDG folders
// with a browser stand-in that records what it is asked to open. Every
// process is started through the harness and stopped by its pid.
import { execFileSync } from 'node:child_process';
import { closeSync, copyFileSync, mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { processesIn, start, stop, until } from './harness.mjs';

/**
 * Xvfb on the first free display of `from`..`from + 19` with openbox on it. A
 * window manager that does not come up (what it said is printed) is tried
 * once more on the next display; a second one fails the set-up with both reasons.
 */
export async function startDesktop(work, env, { from = 140, screen = '1600x1000x24' } = {}) {
  const troubles = [];
  for (let n = from; n < from + 20; n++) {
    const xvfb = start('Xvfb', [`:${n}`, '-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    xvfb.stdio[3].on('data', (d) => { text += d; });
    const ended = new Promise((r) => xvfb.once('exit', () => r(true)));
    const up = await Promise.race([until('Xvfb', () => text.includes('\n'), 30000).then(() => true, () => false), ended.then(() => false)]);
    if (!up) {
      await stop(xvfb);
      continue;
    }
    const display = `:${n}`;
    const wmLog = join(work, `openbox-${n}.log`);
    const wmOut = openSync(wmLog, 'w');
    const wm = start('openbox', ['--sm-disable'], { env: { ...env, DISPLAY: display }, stdio: ['ignore', wmOut, wmOut] });
    closeSync(wmOut);
    let wmEnd = null;
    wm.once('exit', (code, signal) => { wmEnd = signal ?? code; });
    try {
      await until('the window manager', () => {
        if (wmEnd !== null) throw new Error(`openbox ended (${wmEnd})`);
        try {
          return /window id/.test(execFileSync('xprop', ['-display', display, '-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
        } catch {
          return false;
        }
      });
      return display;
    } catch (e) {
      troubles.push(`${display}: ${e.message}; openbox said ${JSON.stringify(readFileSync(wmLog, 'utf8'))}`);
      console.log(`# ${troubles.at(-1)}`);
      await stop(wm);
      await stop(xvfb);
      if (troubles.length >= 2) throw new Error(`no window manager came up: ${troubles.join(' | ')}`);
    }
  }
  throw new Error(`no free display in :${from}-:${from + 19} ${troubles.join(' | ')}`.trim());
}

/**
 * Private HOME and XDG folders under `dir` for the program and the desktop's
 * tools, nothing of the caller's session (bus, display) in them. The default
 * web browser is a stand-in that appends each address it is given to
 * `dir/browser.log`.
 */
export function privateEnv(dir) {
  const p = (sub) => join(dir, sub);
  for (const sub of ['home', 'share/applications', 'config', 'cache', 'tmp']) mkdirSync(p(sub), { recursive: true });
  mkdirSync(p('run'), { mode: 0o700 });
  const browser = p('share/browser.sh');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${p('browser.log')}'\n`, { mode: 0o755 });
  writeFileSync(p('share/applications/test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  writeFileSync(p('config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n');
  const env = {
    ...process.env, LANG: 'C', NO_AT_BRIDGE: '1', HOME: p('home'), XDG_DATA_HOME: p('share'), XDG_CONFIG_HOME: p('config'),
    XDG_CACHE_HOME: p('cache'), XDG_RUNTIME_DIR: p('run'), TMPDIR: p('tmp'), BROWSER: browser,
  };
  for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'WAYLAND_DISPLAY', 'GNOME_KEYRING_CONTROL', 'SSH_AUTH_SOCK', 'XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION']) delete env[name];
  return env;
}

/** The addresses the browser stand-in of privateEnv(dir) was asked to open. */
export function browserLog(dir) {
  try {
    return readFileSync(join(dir, 'browser.log'), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/**
 * A session bus of its own in `dir`, answered as its address. With `keyring`
 * an unlocked gnome-keyring serves the Secret Service on it; with `hungSecrets`
 * a call for the Secret Service is taken and never answered (the bus waits
 * for a service that is started and never claims its name). With `prompter`
 * the keyring's prompts (its unlock prompt) show through the real
 * gcr-prompter on the display of `env`.
 */
export async function startBus(dir, env, { keyring = false, hungSecrets = false, prompter = false } = {}) {
  mkdirSync(join(dir, 'services'), { recursive: true });
  if (prompter) {
    for (const name of ['org.gnome.keyring.SystemPrompter', 'org.gnome.keyring.PrivatePrompter']) {
      writeFileSync(join(dir, 'services', `${name}.service`), `[D-BUS Service]\nName=${name}\nExec=/usr/libexec/gcr-prompter\n`);
    }
  }
  const socket = join(dir, 'bus');
  const hungPid = join(dir, 'hung.pid');
  if (hungSecrets) {
    writeFileSync(join(dir, 'services', 'org.freedesktop.secrets.service'),
      `[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sh -c 'echo $$ > ${hungPid}; exec sleep 600'\n`);
  }
  writeFileSync(join(dir, 'bus.conf'), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${join(dir, 'services')}</servicedir>
  <limit name="service_start_timeout">600000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const daemon = start('dbus-daemon', ['--nofork', '--nosyslog', `--config-file=${join(dir, 'bus.conf')}`], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const address = `unix:path=${socket}`;
  await until('the session bus', () => {
    try {
      execFileSync('dbus-send', [`--bus=${address}`, '--dest=org.freedesktop.DBus', '--type=method_call', '--print-reply', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetId'], { stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  });
  const busEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: address };
  let keyringDaemon = null;
  if (keyring) {
    keyringDaemon = start('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env: busEnv, stdio: ['pipe', 'ignore', 'inherit'] });
    keyringDaemon.stdin.end('orvalis-desktop-test');
    await until('the keyring on the bus', () => {
      try {
        execFileSync('secret-tool', ['store', '--label=probe', 'service', 'orvalis-probe', 'user', 'probe'], { env: busEnv, input: 'x', stdio: ['pipe', 'ignore', 'ignore'] });
        return true;
      } catch {
        return false;
      }
    }, 30000);
  }
  const end = async () => {
    if (keyringDaemon) await stop(keyringDaemon);
    try {
      process.kill(Number(readFileSync(hungPid, 'utf8').trim()), 'SIGKILL');
    } catch {
      // Never started, or gone.
    }
    await stop(daemon);
  };
  return { address, env: busEnv, end };
}

/** The web processes below `pid` (the launcher's WebKit children, inside their sandbox). */
export function webProcesses(pid) {
  const parent = new Map();
  const comm = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      comm.set(+name, stat.slice(stat.indexOf('(') + 1, close));
      parent.set(+name, +stat.slice(close + 2).split(' ')[1]);
    } catch {
      // Gone meanwhile.
    }
  }
  const below = (p) => {
    for (let q = parent.get(p); q; q = parent.get(q)) if (q === pid) return true;
    return false;
  };
  return [...comm].filter(([p, c]) => c.startsWith('WebKitWebProces') && below(p)).map(([p]) => p);
}

/**
 * A copy of `program` in the folder `dir` of its own, so that its processes
 * can be told by their executable (`bin`); `exe` starts it with its standard
 * error appended to a file there, which `said()` reads (a program WebDriver
 * starts has no standard error of the test's).
 */
export function programCopy(dir, program) {
  mkdirSync(dir, { recursive: true });
  const bin = join(dir, 'orvalis-bin');
  copyFileSync(program, bin);
  execFileSync('chmod', ['755', bin]);
  const exe = join(dir, 'orvalis');
  writeFileSync(exe, `#!/bin/sh\nexec '${bin}' "$@" 2>>'${join(dir, 'stderr.log')}'\n`, { mode: 0o755 });
  const said = () => {
    try {
      return readFileSync(join(dir, 'stderr.log'), 'utf8');
    } catch {
      return '';
    }
  };
  return { dir, exe, bin, said };
}

/**
 * Copies of `program`, each made by `next()` in a numbered folder `app-N`
 * of `work` (programCopy); `killAll()` ends every process still running from
 * one of them, by its pid.
 */
export function programCopies(work, program) {
  let made = 0;
  return {
    next: () => programCopy(join(work, `app-${++made}`), program),
    killAll: () => {
      for (let n = 1; n <= made; n++) {
        for (const pid of processesIn(join(work, `app-${n}`))) {
          try {
            process.kill(pid, 'SIGKILL');
          } catch {
            // Already gone.
          }
        }
      }
    },
  };
}

/** The id of the keyring's visible unlock prompt on `display`, or null. */
export function unlockPrompt(display) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Unlock'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim().split('\n')[0] || null;
  } catch {
    return null;
  }
}

import { BridgeConnectionError } from './errors';
import { ipcUrl, takeBridgeToken } from './headlessToken';
import { openQtBridge, QtTransport } from './qtTransport';
import { SocketTransport } from './socketTransport';
import type { ArgsOf, CommandName, NoArgs, ResultOf } from './commandMap';
import type { CommandArgs, Transport } from './transport';

const NO_HOST_TEXT =
  'no connection to the core: open this page in kelvoran, or at the address kelvoran-headless prints';

/** Every call fails: the page was opened outside both hosts. */
class DetachedTransport implements Transport {
  constructor(private readonly origin: string) {}
  call(): Promise<unknown> {
    return Promise.reject(new BridgeConnectionError(NO_HOST_TEXT));
  }
  assetUrl(path: string): string {
    return `${this.origin}/asset/${encodeURIComponent(path)}`;
  }
}

/**
 * Picks the transport for this page: the desktop host's web channel when the page runs inside
 * it, otherwise the headless host's WebSocket when the page carries (or kept) its token.
 */
export function selectTransport(win: Window): Transport {
  if (win.qt?.webChannelTransport) return new QtTransport(openQtBridge(win));
  const token = takeBridgeToken(win);
  if (token) {
    return new SocketTransport({
      url: ipcUrl(win.location, token),
      origin: win.location.origin,
      token,
    });
  }
  return new DetachedTransport(win.location.origin);
}

let transport: Transport | null = null;

/** Chooses the transport, once. Call it before the first route renders. */
export function startBridge(win: Window = window): void {
  transport ??= selectTransport(win);
}

/** Replaces the transport (tests, and embedding the layer elsewhere); null starts afresh. */
export function setTransport(next: Transport | null): void {
  transport = next;
}

function currentTransport(): Transport {
  startBridge();
  return transport as Transport;
}

/** The arguments of `C`, optional when the command takes none or only optional ones. */
export type InvokeArgs<C extends CommandName> =
  ArgsOf<C> extends NoArgs
    ? [args?: NoArgs]
    : Partial<ArgsOf<C>> extends ArgsOf<C>
      ? [args?: ArgsOf<C>]
      : [args: ArgsOf<C>];

/**
 * Runs a core or plug-in command. Resolves with its JSON value (null for commands that yield
 * nothing); rejects with a `CommandError` whose message is the core's error text, or a
 * `BridgeConnectionError` when the core could not be reached.
 */
export function invoke<C extends CommandName>(
  command: C,
  ...[args]: InvokeArgs<C>
): Promise<ResultOf<C>> {
  return currentTransport().call(command, (args ?? {}) as CommandArgs) as Promise<ResultOf<C>>;
}

/** The URL at which the host serves the local file at `path`, for `<img src>` and the like. */
export function convertFileSrc(path: string): string {
  return currentTransport().assetUrl(path);
}

// The command bridge to the core. `invoke` is the only way into the core; the transport under
// it is chosen once, when the page starts, and nothing else in the web layer knows which.

export { convertFileSrc, invoke, selectTransport, setTransport, startBridge } from './bridge';
export type { InvokeArgs } from './bridge';
export * from './commandMap';
export { BridgeConnectionError, CommandError } from './errors';
export type { CommandArgs, Transport } from './transport';
export * from './plugins';

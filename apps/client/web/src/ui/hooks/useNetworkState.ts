import { useSyncExternalStore } from 'react';
import type { NetworkService, NetworkState } from '../../network/networkService';

/** The network service's state, re-read whenever it changes. */
export function useNetworkState(network: NetworkService): NetworkState {
  return useSyncExternalStore(
    (onChange) => network.subscribe(onChange),
    () => network.getState(),
  );
}

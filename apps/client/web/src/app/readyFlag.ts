import { ChangeEmitter, type ReadableStore, type StoreListener } from '../lib/store';

/** A flag that turns true once, for the views to wait on start-up. */
export class ReadyFlag implements ReadableStore<boolean> {
  private ready = false;
  private readonly emitter = new ChangeEmitter();

  readonly subscribe = (listener: StoreListener): (() => void) => this.emitter.subscribe(listener);

  readonly getSnapshot = (): boolean => this.ready;

  set(): void {
    if (this.ready) return;
    this.ready = true;
    this.emitter.emit({ source: 'local' });
  }
}

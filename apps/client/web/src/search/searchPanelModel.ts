// The search panel's state: the text, the hits of the newest search and which hit is
// active. A search runs once the text has rested for a moment; an answer to an older
// search is dropped.

import { ChangeEmitter, type ReadableStore, type StoreListener } from '../lib/store';
import { createLogger } from '../lib/logger';
import type { FoundHit } from './searchActions';

const log = createLogger('db');

/** The text must rest this long before it is searched. */
export const SEARCH_DELAY_MS = 300;
/** Hits shown at most. */
export const SEARCH_HIT_LIMIT = 20;

export interface SearchPanelState {
  readonly text: string;
  readonly hits: readonly FoundHit[];
  readonly searching: boolean;
  /** The hit Enter chooses, or -1. */
  readonly active: number;
}

const EMPTY: SearchPanelState = { text: '', hits: [], searching: false, active: -1 };

export class SearchPanelModel implements ReadableStore<SearchPanelState> {
  private state: SearchPanelState = EMPTY;
  private readonly changes = new ChangeEmitter();
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** Numbers each search; only the newest one's answer is taken. */
  private request = 0;

  constructor(private readonly search: (typed: string, limit: number) => Promise<FoundHit[]>) {}

  readonly subscribe = (listener: StoreListener): (() => void) => this.changes.subscribe(listener);

  readonly getSnapshot = (): SearchPanelState => this.state;

  private set(next: Partial<SearchPanelState>): void {
    this.state = { ...this.state, ...next };
    this.changes.emit({ source: 'local' });
  }

  setText(text: string): void {
    this.set({ text });
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(text);
    }, SEARCH_DELAY_MS);
  }

  private async run(text: string): Promise<void> {
    const request = ++this.request;
    if (text.trim() === '') {
      this.set({ hits: [], searching: false, active: -1 });
      return;
    }
    this.set({ searching: true });
    let hits: FoundHit[] = [];
    try {
      hits = await this.search(text, SEARCH_HIT_LIMIT);
    } catch (error) {
      if (request === this.request) log.error('search failed:', error);
    }
    if (request !== this.request) return;
    this.set({ hits, searching: false, active: hits.length > 0 ? 0 : -1 });
  }

  /** Moves the active hit by `step`, wrapping around. */
  move(step: number): void {
    const count = this.state.hits.length;
    if (count === 0) return;
    const from = this.state.active < 0 ? (step > 0 ? -1 : 0) : this.state.active;
    this.set({ active: (((from + step) % count) + count) % count });
  }

  activeHit(): FoundHit | null {
    return this.state.hits[this.state.active] ?? null;
  }

  /** Forgets the text and hits; a pending search neither runs nor answers. */
  close(): void {
    this.cancelTimer();
    this.request += 1;
    this.state = EMPTY;
    this.changes.emit({ source: 'local' });
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// The core runs commands on a thread pool, so two writes of one row may land in either order.
// Each row's writes are chained here: a write starts only once the previous write of every
// row it touches has settled.

export class RowWrites {
  private readonly tails = new Map<string, Promise<unknown>>();

  /** Runs `write` after the pending writes of `ids`; answers the write's own promise. */
  run<T>(ids: readonly string[], write: () => Promise<T>): Promise<T> {
    const before = ids.flatMap((id) => {
      const tail = this.tails.get(id);
      return tail ? [tail] : [];
    });
    const result = Promise.all(before).then(write);
    const tail = result.catch(() => undefined);
    for (const id of ids) this.tails.set(id, tail);
    void tail.then(() => {
      for (const id of ids) if (this.tails.get(id) === tail) this.tails.delete(id);
    });
    return result;
  }

  /** Runs `write` after every pending write. */
  runAfterAll<T>(write: () => Promise<T>): Promise<T> {
    return this.run([...this.tails.keys()], write);
  }
}

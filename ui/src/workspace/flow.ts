// What every flow that awaits the company or the native side uses, so that a late answer cannot
// undo what a newer action decided: a generation that tells whether an answer is still current,
// and a run shared by everyone who asks for the same thing while it is under way.
//
// The rule between writes and reads: a read begun before a write was answered may not show it, so
// its answer shows nothing once that answer is in (a `Generation` the write advances when answered,
// whose `current()` the read takes as it begins), and the read the write asks for begins after its
// answer and after the read under way (`InFlight.runAfter`).

// Tells whether the action that took it is still the current one.
export type Ticket = () => boolean;

export class Generation {
  private at = 0;

  // A new action: whatever began before it is no longer current.
  next(): Ticket {
    const mine = ++this.at;
    return () => mine === this.at;
  }

  // The action now current, without starting a new one (it ends with the next `next`).
  current(): Ticket {
    const mine = this.at;
    return () => mine === this.at;
  }
}

// Reads that may overlap (a timer's and an event's): an answer is shown only when no newer read's
// answer was shown before it, so the page never goes back to an older list, and a read slower than
// the timer still shows.
export class Newest {
  private started = 0;
  private shown = 0;

  // Call the ticket once, when the answer is in: true when it is to be shown.
  next(): Ticket {
    const mine = ++this.started;
    return () => {
      if (mine <= this.shown) return false;
      this.shown = mine;
      return true;
    };
  }

  // Nothing begun so far is to be shown any more.
  drop(): void {
    this.shown = this.started;
  }
}

// One run per key at a time: asking again while it is under way gets the same promise, and nothing
// more goes out. Sharing is right only for an asker that the run under way already satisfies: one
// that needs what the company holds after something it was just told (a read asked for by a write's
// answer) takes `runAfter`, a run that begins once the one under way has ended. Both assume that
// `work` asks when it is called, not before: a queued run asks nothing until it begins.
export class InFlight<T> {
  private running = new Map<string, Promise<T>>();
  private queued = new Map<string, Promise<T>>();

  run(work: () => Promise<T>, key = ""): Promise<T> {
    let promise = this.running.get(key);
    if (!promise) {
      promise = work().finally(() => {
        if (this.running.get(key) === promise) this.running.delete(key);
      });
      this.running.set(key, promise);
    }
    return promise;
  }

  // A run that begins after the one under way has ended (at once when none is). Everyone asking
  // this way while it waits shares it: one more run at most, however many writes were answered.
  runAfter(work: () => Promise<T>, key = ""): Promise<T> {
    const waiting = this.queued.get(key);
    if (waiting) return waiting;
    const before = this.running.get(key);
    if (!before) return this.run(work, key);
    const promise: Promise<T> = before.then(
      () => undefined,
      () => undefined,
    ).then(() => {
      // Forgotten meanwhile: it still runs once, as its own, and nobody new shares it.
      if (this.queued.get(key) !== promise) return work();
      this.queued.delete(key);
      return this.run(work, key);
    });
    this.queued.set(key, promise);
    return promise;
  }

  // The latest run asked for: the queued one, else the one under way.
  underWay(key = ""): Promise<T> | null {
    return this.queued.get(key) ?? this.running.get(key) ?? null;
  }

  // What is under way is shared no more: the next ask starts afresh (its answer is not current).
  forget(): void {
    this.running.clear();
    this.queued.clear();
  }
}

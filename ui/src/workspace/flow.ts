// What every flow that awaits the company or the native side uses, so that a late answer cannot
// undo what a newer action decided: a generation that tells whether an answer is still current,
// and a run shared by everyone who asks for the same thing while it is under way.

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
// more goes out.
export class InFlight<T> {
  private running = new Map<string, Promise<T>>();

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

  underWay(key = ""): Promise<T> | null {
    return this.running.get(key) ?? null;
  }

  // What is under way is shared no more: the next ask starts afresh (its answer is not current).
  forget(): void {
    this.running.clear();
  }
}

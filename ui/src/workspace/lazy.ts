// A module loaded on demand: nothing until it has arrived, then the module. Its arrival calls back
// (the page renders again); a failed load is tried again on the next use.
export class Lazy<T> {
  private module: T | null = null;
  private loading = false;

  constructor(private readonly load: () => Promise<T>) {}

  loaded(): T | null {
    return this.module;
  }

  get(arrived: () => void): T | null {
    if (this.module || this.loading) return this.module;
    this.loading = true;
    this.load().then(
      (module) => {
        this.module = module;
        arrived();
      },
      () => {
        this.loading = false;
      },
    );
    return null;
  }
}

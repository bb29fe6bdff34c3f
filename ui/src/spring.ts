// A damped spring for the notch's rubber-band motion, stepped in small fixed sub-steps so its
// behaviour does not depend on the frame rate.
const kOmega = (2 * Math.PI) / 0.26;
const kDamping = 0.86;

export class Spring {
  value: number;
  velocity = 0;
  target: number;

  constructor(
    initial: number,
    readonly lower: number,
    readonly upper: number,
  ) {
    this.value = this.clamp(Number.isFinite(initial) ? initial : lower);
    this.target = this.value;
  }

  get settled(): boolean {
    return this.value === this.target && this.velocity === 0;
  }

  clamp(value: number): number {
    return Math.min(this.upper, Math.max(this.lower, value));
  }

  retarget(value: number): void {
    if (Number.isFinite(value)) this.target = this.clamp(value);
  }

  snap(): void {
    this.value = this.target;
    this.velocity = 0;
  }

  step(seconds: number): void {
    if (!Number.isFinite(seconds) || seconds <= 0 || this.settled) return;
    const time = Math.min(seconds, 0.05);
    const steps = Math.ceil(time * 240);
    const h = time / steps;
    for (let i = 0; i < steps; i += 1) {
      this.velocity += (kOmega * kOmega * (this.target - this.value) - 2 * kDamping * kOmega * this.velocity) * h;
      const next = this.value + this.velocity * h;
      this.value = this.clamp(next);
      if (this.value !== next) this.velocity = 0;
    }
    if (Math.abs(this.target - this.value) <= 0.75 && Math.abs(this.velocity) <= 15) this.snap();
  }
}

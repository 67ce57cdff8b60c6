// Figures as `make bench` prints them, one `name: value unit` line each. A figure with a
// target also prints the target (`name.target_max`) and remembers a miss; a miss is reported,
// never a failure.

const missed: string[] = [];

export function percentile(values: readonly number[], p: number): number {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const index = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[index]!;
}

export function figure(name: string, value: number, unit: string): void {
  console.log(`${name}: ${value.toFixed(3)} ${unit}`);
}

/** A figure whose target is an upper bound. */
export function figureWithin(name: string, value: number, max: number, unit: string): void {
  figure(name, value, unit);
  figure(`${name}.target_max`, max, unit);
  if (!(value <= max)) missed.push(`${name} ${value.toFixed(3)} ${unit} > ${max.toFixed(3)}`);
}

/** A figure whose target is a lower bound. */
export function figureAtLeast(name: string, value: number, min: number, unit: string): void {
  figure(name, value, unit);
  figure(`${name}.target_min`, min, unit);
  if (!(value >= min)) missed.push(`${name} ${value.toFixed(3)} ${unit} < ${min.toFixed(3)}`);
}

/** A figure with a target that could not be measured: no line, a miss. */
export function unmeasured(name: string, reason: string): void {
  missed.push(`${name}: ${reason}`);
}

/** The misses so far, one line each. */
export function missedTargets(): readonly string[] {
  return missed;
}

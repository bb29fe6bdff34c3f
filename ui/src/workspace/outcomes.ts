// Where each outcome shows: beside its cause, and where the person is (or goes next) when they were
// elsewhere as it happened, so that no outcome is told only to a view nobody is looking at.
import type { Told } from "./feedback";
import type { Outcome, Snapshot, View } from "./store";

// Outcomes kept on screen at once, oldest dropped first: only outcomes shown nowhere but where the
// person goes next pile up, and a handful already says that much happened.
const kMostKept = 8;

// The view on screen, or null while folded.
const onScreen = (s: Snapshot): View | null => (s.phase === "workspace" && s.expanded ? s.view : null);

// The outcomes after one more is told. A later outcome of the same cause or the same view takes
// the older one's place; one shown nowhere (`shown` null) only takes away its cause's.
export function withTold(s: Snapshot, { kind, text, shown, cause }: Told, serial: number): Outcome[] {
  const here = onScreen(s);
  const home = shown === "here" ? here : shown;
  const kept = s.outcomes.filter((outcome) => !(cause !== null && outcome.cause === cause) && !(home !== null && outcome.home === home));
  if (shown === null) return kept;
  const away = home === null || home !== here;
  const outcome: Outcome = { text, kind, serial, cause, home, seenHome: !away, away, awayView: away ? here : null };
  return [...kept, outcome].slice(-kMostKept);
}

// The outcomes after the person moved from `before` to `now`: a view left takes the outcomes
// seen in it, and the view now on screen shows the outcomes told while the person was elsewhere.
export function followed(before: Snapshot, now: Snapshot): Outcome[] {
  const was = onScreen(before);
  const is = onScreen(now);
  let changed = false;
  const list = now.outcomes.flatMap((outcome) => {
    let next = outcome;
    if (was !== null && was !== is) {
      if (next.home === was && next.seenHome) return ((changed = true), []);
      if (next.away && next.awayView === was) next = { ...next, away: false, awayView: null };
    }
    if (is !== null) {
      if (next.home === is && !next.seenHome) next = { ...next, seenHome: true };
      if (next.away && next.awayView === null) next = { ...next, awayView: is };
    }
    if (next.home === null && !next.away) return ((changed = true), []);
    if (next !== outcome) changed = true;
    return [next];
  });
  return changed ? list : now.outcomes;
}

// The outcomes the view on screen shows, oldest first.
export function shownIn(s: Snapshot, view: View): Outcome[] {
  return s.outcomes.filter((outcome) => outcome.home === view || (outcome.away && outcome.awayView === view));
}

// Whether a failure of this cause is still on screen somewhere (a retry that goes through says so).
export const failureShown = (s: Snapshot, cause: string): boolean => s.outcomes.some((outcome) => outcome.cause === cause);

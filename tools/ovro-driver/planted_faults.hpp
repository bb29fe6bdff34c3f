#pragma once

// Faults a sanitizer build's tests ask the stand-in to commit ("plant_leak", "plant_undefined",
// "plant_use_after_free", "plant_race" in its scenario), to show that each one, found in the child,
// fails the test that started it. Other builds know none of them.

#include <set>
#include <string>

namespace ovro_driver_standin {

// At start: the leak, found by the leak check the stand-in runs when its input ends.
void plant_at_start(const std::set<std::string>& scenario);
// When the input ends, before that leak check: the undefined behaviour, memory error or data race.
void plant_at_end(const std::set<std::string>& scenario);

}  // namespace ovro_driver_standin

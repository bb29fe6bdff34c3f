// Fuzzes the VisualActionCoordinateSpace reader.
#include "contract_fuzz.hpp"

CONTRACT_READER_FUZZ_TARGET("VisualActionCoordinateSpace")

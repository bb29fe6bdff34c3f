// Fuzzes the VisualCaptureSource reader.
#include "contract_fuzz.hpp"

CONTRACT_READER_FUZZ_TARGET("VisualCaptureSource")

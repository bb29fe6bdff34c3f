// Fuzzes the StartSessionOutput reader.
#include "contract_fuzz.hpp"

CONTRACT_READER_FUZZ_TARGET("StartSessionOutput")

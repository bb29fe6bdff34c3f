// Fuzzes the verify_state result reader.
#include "contract_fuzz.hpp"

CONTRACT_READER_FUZZ_TARGET("VerifyStateOutput")

// Fuzzes the GetAgentCursorStateOutput reader.
#include "contract_fuzz.hpp"

CONTRACT_READER_FUZZ_TARGET("GetAgentCursorStateOutput")

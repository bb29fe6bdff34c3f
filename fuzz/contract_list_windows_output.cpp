// Fuzzes the ListWindowsOutput reader.
#include "contract_fuzz.hpp"

CONTRACT_READER_FUZZ_TARGET("ListWindowsOutput")

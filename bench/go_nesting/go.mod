module velkor/bench/go_nesting

go 1.19

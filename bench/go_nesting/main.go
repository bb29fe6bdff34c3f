// The language's own verdict on regular expressions, for the nesting comparison (compare.py).
//
//	go run . verdict    each line a JSON string (a pattern); prints "ok", "nest" (expression nests too
//	                    deeply) or "other: <error>", one line each.
//	go run . boundary   each line a JSON object {"inner": s, "open": [..], "close": [..]}: the pattern of
//	                    n levels is open[n-1]…open[0] inner close[0]…close[n-1]; prints the least n Go
//	                    refuses as nesting too deeply (0 when none up to len(open)).
package main

import (
	"bufio"
	"encoding/json"
	"errors"
	"fmt"
	"os"
	"regexp/syntax"
	"strings"
)

func verdict(p string) string {
	_, err := syntax.Parse(p, syntax.Perl)
	if err == nil {
		return "ok"
	}
	var e *syntax.Error
	if errors.As(err, &e) && e.Code == syntax.ErrNestingDepth {
		return "nest"
	}
	return "other: " + err.Error()
}

type family struct {
	Inner string   `json:"inner"`
	Open  []string `json:"open"`
	Close []string `json:"close"`
}

func (f family) pattern(n int) string {
	var b strings.Builder
	for i := n - 1; i >= 0; i-- {
		b.WriteString(f.Open[i])
	}
	b.WriteString(f.Inner)
	for i := 0; i < n; i++ {
		b.WriteString(f.Close[i])
	}
	return b.String()
}

// The least refused level count, found by bisection: the height only grows with the levels.
func boundary(f family) int {
	if verdict(f.pattern(len(f.Open))) != "nest" {
		return 0
	}
	lo, hi := 0, len(f.Open)
	for hi-lo > 1 {
		mid := (lo + hi) / 2
		if verdict(f.pattern(mid)) == "nest" {
			hi = mid
		} else {
			lo = mid
		}
	}
	return hi
}

func main() {
	if len(os.Args) != 2 || (os.Args[1] != "verdict" && os.Args[1] != "boundary") {
		fmt.Fprintln(os.Stderr, "usage: go_nesting verdict|boundary")
		os.Exit(2)
	}
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<26)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		if os.Args[1] == "verdict" {
			var p string
			if err := json.Unmarshal(in.Bytes(), &p); err != nil {
				fmt.Fprintln(os.Stderr, "go_nesting:", err)
				os.Exit(2)
			}
			fmt.Fprintln(out, verdict(p))
			continue
		}
		var f family
		if err := json.Unmarshal(in.Bytes(), &f); err != nil || len(f.Open) != len(f.Close) {
			fmt.Fprintln(os.Stderr, "go_nesting: bad family line")
			os.Exit(2)
		}
		fmt.Fprintln(out, boundary(f))
	}
	if err := in.Err(); err != nil {
		fmt.Fprintln(os.Stderr, "go_nesting:", err)
		os.Exit(2)
	}
}

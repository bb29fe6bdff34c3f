// Writes the table of tests/data/regexp/syntax.json: for each pattern, whether Go's regexp.Compile
// accepts it and, when it does, whether it matches (unanchored, as MatchString) each of a few texts.
package main

import (
	"encoding/json"
	"os"
	"regexp"
	"strings"
)

type row struct {
	Pattern string `json:"pattern"`
	Ok      bool   `json:"ok"`
	Matches []bool `json:"matches,omitempty"`
}

var texts = []string{"", "abc", "a\nb", "AbC_9", "ſK", "x{2}", "é\u00a0٣", "aaa"}

func main() {
	bases := []string{
		`a`, `abc`, `.`, `(?s).`, `^a`, `c$`, `^$`, `\A`, `\z`, `\Z`, `\b`, `\B`, `\G`, `\C`, `a\Cb`, `[\C]`,
		`\Qa.b\E`, `\Qa.b`, `\Q\E`, `a\E`, `\d`, `\D`, `\w`, `\W`, `\s`, `\S`, `\h`, `\v`, `\R`, `\X`, `\K`,
		`\pL`, `\pN`, `\p{L}`, `\p{Lu}`, `\p{^L}`, `\PL`, `\P{L}`, `\P{^L}`, `\p{Greek}`, `\p{Latin}`, `\p{Any}`, `\p{IsGreek}`,
		`\p{Foo}`, `\pX`, `\p`, `\p{`, `\pZ`, `\pC`, `\p{Cs}`, `\p{Co}`, `\p{Cn}`, `\p{L&}`, `\p{greek}`,
		`[[:alpha:]]`, `[[:word:]]`, `[[:^digit:]]`, `[[:foo:]]`, `[:alpha:]`, `[[:alpha:]-z]`,
		`(?i)abc`, `(?i:ABC)`, `(?m)^b`, `(?s:a.b)`, `(?U)a+`, `(?x)a b`, `(?i-s)a`, `(?-i)a`, `(?)`, `(?i`, `(?i-)`, `(?-)`, `(?:)`, `(?i)(?-i)`, `(?ims-U:a)`, `(?J)a`, `(?n)a`, `(?^)a`, `(?--i)a`, `(?i-i)a`,
		`(?P<n>a)`, `(?<n>a)`, `(?'n'a)`, `(?P<n>a)(?P=n)`, `(?P<n>a)(?P<n>b)`, `(?P<>a)`, `(?P<1>a)`, `(?P<a-b>x)`, `(?P<é>x)`, `(?P<n>`, `(?P>n)`, `(?#c)a`, `(?=a)`, `(?!a)`, `(?<=a)`, `(?<!a)`, `(?>a)`, `(?|a)`, `(?R)`, `(?1)`,
		`a*`, `a+`, `a?`, `a*?`, `a+?`, `a??`, `a*+`, `a++`, `a?+`, `a**`, `a*?*`, `a{2}`, `a{2,}`, `a{2,3}`, `a{,3}`, `a{3,2}`, `a{2}{3}`, `a{2}*`, `a{2}?`, `a{2}+`, `(a{2}){3}`,
		`a{1000}`, `a{1001}`, `a{0,1000}`, `a{0,1001}`, `a{1000,}`, `a{1001,}`, `(?:a{1000}){1000}`, `(?:a{100}){100}`, `(?:a{30}){30}`, `((a{10}){10}){10}`, `((a{10}){10}){11}`,
		`*`, `+a`, `?`, `^*`, `$+`, `\b*`, `(*)`, `(|a)`, `a|`, `|`, `()`, `(`, `)`, `a)`, `(a`, `[`, `]`, `[]`, `[]a]`, `[^]a]`, `[a-]`, `[-a]`, `[z-a]`, `[a-\d]`, `[\d-z]`, `[\w-]`, `[^\x00-\x{10FFFF}]`,
		`{`, `a{`, `a{1`, `a{1,`, `a{x}`, `x{2}`, `}`, `{1}`,
		`\x41`, `\x4`, `\x{41}`, `\x{}`, `\x{110000}`, `\x{10FFFF}`, `\x{D800}`, `\x{41`, `\0`, `\00`, `\000`, `\012`, `\1`, `\8`, `\01a`, `\123`, `\400`,
		`\a`, `\f`, `\t`, `\n`, `\r`, `\v`, `\e`, `\cA`, `\N{SPACE}`, `\u0041`, `\U00000041`, `\o{101}`, `\_`, `\-`, `\.`, `\/`, `\ `, `\<`, `\>`, `\'`, `\"`, `\@`, `\~`, `\!`, `\%`, `\#`, `\&`, `\=`, `\:`, `\,`, `\y`, `\i`, `\m`,
		`\`, `a\`, `[\]`, `[\b]`, `[\B]`, `[\A]`, `[\z]`, `[\Q]\E]`, `[\pL]`, `[\p{L}]`, `[\P{L}a]`, `[\d\s]`, `[^\D]`,
		`(?i)ſ`, `(?i)k`, `(?i)K`, `(?i)[k]`, `(?i)[^k]`, `(?i)é`, `\x{a0}`, `[\s]`, `\p{Nd}`, `٣`, `(?i)Ǆ`,
		`(?i)\x{212A}`, "\\`", `a.c`, `(?U)a+?`, `x{2}x`, `\x{7B}2}`, `é`,
	}
	var rows []row
	seen := map[string]bool{}
	add := func(p string) {
		if seen[p] {
			return
		}
		seen[p] = true
		re, err := regexp.Compile(p)
		r := row{Pattern: p, Ok: err == nil}
		if err == nil {
			for _, t := range texts {
				r.Matches = append(r.Matches, re.MatchString(t))
			}
		}
		rows = append(rows, r)
	}
	for _, b := range bases {
		add(b)
	}
	// Deep nesting: the reference refuses past 1,000 levels.
	for _, n := range []int{999, 1000, 1001, 2000} {
		add(strings.Repeat("(", n) + "a" + strings.Repeat(")", n))
		add(strings.Repeat("(?:", n) + "a" + strings.Repeat(")", n))
	}
	// Combinations with a prefix and a suffix.
	for _, b := range []string{`\C`, `\Z`, `\z`, `\pN`, `(?P<n>x)`, `(?<n>x)`, `\Q*\E`, `a{1001}`, `[[:word:]]`} {
		add("x" + b + "y")
		add("(" + b + ")")
	}
	out := struct {
		Texts []string `json:"texts"`
		Rows  []row    `json:"rows"`
	}{texts, rows}
	enc := json.NewEncoder(os.Stdout)
	enc.SetEscapeHTML(false)
	enc.SetIndent("", " ")
	if err := enc.Encode(out); err != nil {
		panic(err)
	}
}

// Command reference writes ovro-driver-core/tests/rego_number_reference.inc: the answers the policy
// language gives for number comparison, arithmetic, numeric built-ins, sprintf and input numbers,
// computed with Go's math/big, strconv and fmt. The tests include the table; they never run this.
//
//	GO111MODULE=off GOCACHE=/tmp/go-cache GOPATH=/tmp/go go run tools/rego-number-reference/reference.go > \
//	    ovro-driver-core/tests/rego_number_reference.inc
//
// How the language's numbers map onto Go (each number is the text it was written in, or the text an
// operation gave it):
//   - Comparison is exact: big.Rat of both texts, Cmp.
//   - + - * on two numbers whose values are integers (big.Rat IsInt: 7, 2.0, 1e21, 1.5e3, however
//     written) are big.Int arithmetic on those integers, printed with String().
//   - Every other + - * and every / is big.Float arithmetic: each operand is new(big.Float).SetString
//     (precision 0 becomes 64, ToNearestEven), the operation rounds to precision 64 ToNearestEven, and
//     the result is written as the language writes a float: an integer (IsInt) as Text('f', -1), all
//     its digits, any other value as Text('g', -1): the shortest decimal that reads back to it at 64
//     bits, %e form when its decimal exponent is below -4 or at least 6 (so 0.1 + 0.2 prints the
//     shortest text of the 64-bit sum, which is what decides whether it then equals 0.3). Division by
//     zero is "divide by zero".
//   - % needs two numbers whose values are integers (big.Rat IsInt), else "modulo on floating-point
//     number"; zero divisor "modulo by zero"; the result is big.Int Rem (sign of the dividend).
//   - abs of an integer text is big.Int Abs; of any other, big.Float Abs written as above. sum folds
//     + from 0 (so integral values sum exactly); max and min pick by exact comparison and keep the
//     chosen number's text.
//   - sprintf converts a number by its text: strconv.ParseInt ok gives an int, big.Int SetString ok a
//     *big.Int, strconv.ParseFloat without a range error a float64, else the text as a string; every
//     other non-string value is its text: arrays "[a, b]", objects "{k: v}" in key order, numbers as
//     their text, strings as strconv.Quote writes them.
//   - Input numbers are their JSON texts, kept as written.
package main

import (
	"fmt"
	"math/big"
	"math/rand"
	"strconv"
	"strings"
)

type row struct {
	name, expr, input, want string
}

var rows []row
var names = map[string]int{}

func add(prefix, expr, input, want string) {
	names[prefix]++
	rows = append(rows, row{fmt.Sprintf("%s_%03d", prefix, names[prefix]), expr, input, want})
}

func rat(t string) *big.Rat {
	r, ok := new(big.Rat).SetString(t)
	if !ok {
		panic("bad number " + t)
	}
	return r
}

func isInt(t string) bool {
	_, ok := new(big.Int).SetString(t, 10)
	return ok
}

func bigInt(t string) *big.Int {
	i, _ := new(big.Int).SetString(t, 10)
	return i
}

func float(t string) *big.Float {
	f, _, err := big.ParseFloat(t, 10, 64, big.ToNearestEven)
	if err != nil {
		panic(err)
	}
	return f
}

func number(t string) string { return "Number(" + t + ")" }
func boolean(b bool) string  { return strconv.FormatBool(b) }
func failure(m string) string { return "error: " + m }

// Rego source of a number: a negative one in parentheses, so it is one operand.
func lit(t string) string {
	if strings.HasPrefix(t, "-") {
		return "(" + t + ")"
	}
	return t
}

func arith(op, a, b string) string {
	switch op {
	case "/":
		if rat(b).Sign() == 0 {
			return failure("divide by zero")
		}
	case "%":
		if !rat(a).IsInt() || !rat(b).IsInt() {
			return failure("modulo on floating-point number")
		}
		if rat(b).Sign() == 0 {
			return failure("modulo by zero")
		}
		x := new(big.Int).Set(rat(a).Num())
		y := new(big.Int).Set(rat(b).Num())
		return number(new(big.Int).Rem(x, y).String())
	default:
		if rat(a).IsInt() && rat(b).IsInt() {
			x, y := rat(a).Num(), rat(b).Num()
			switch op {
			case "+":
				return number(new(big.Int).Add(x, y).String())
			case "-":
				return number(new(big.Int).Sub(x, y).String())
			case "*":
				return number(new(big.Int).Mul(x, y).String())
			}
		}
	}
	return number(floatOp(op, a, b))
}

func floatOp(op, a, b string) string {
	x, y := float(a), float(b)
	z := new(big.Float).SetPrec(64).SetMode(big.ToNearestEven)
	switch op {
	case "+":
		z.Add(x, y)
	case "-":
		z.Sub(x, y)
	case "*":
		z.Mul(x, y)
	case "/":
		z.Quo(x, y)
	}
	return floatText(z)
}

// A float result's text: an integer with all its digits, any other value the shortest %g.
func floatText(z *big.Float) string {
	if z.IsInt() {
		return z.Text('f', -1)
	}
	return z.Text('g', -1)
}

func abs(a string) string {
	if isInt(a) {
		return new(big.Int).Abs(bigInt(a)).String()
	}
	return floatText(new(big.Float).Abs(float(a)))
}

// The number of an outcome "Number(t)".
func numberText(outcome string) string {
	return strings.TrimSuffix(strings.TrimPrefix(outcome, "Number("), ")")
}

func sum(items []string) string {
	total := "0"
	for _, it := range items {
		total = numberText(arith("+", total, it))
	}
	return total
}

func sprintfArg(t string) interface{} {
	if i, err := strconv.ParseInt(t, 10, 64); err == nil {
		return int(i)
	}
	if b, ok := new(big.Int).SetString(t, 10); ok {
		return b
	}
	if f, err := strconv.ParseFloat(t, 64); err == nil {
		return f
	}
	return t
}

var r = rand.New(rand.NewSource(68))

func digits(n int) string {
	var b strings.Builder
	b.WriteByte(byte('1' + r.Intn(9)))
	for i := 1; i < n; i++ {
		b.WriteByte(byte('0' + r.Intn(10)))
	}
	return b.String()
}

func randomNumber() string {
	sign := ""
	if r.Intn(3) == 0 {
		sign = "-"
	}
	switch r.Intn(5) {
	case 0:
		return sign + digits(1+r.Intn(4))
	case 1:
		return sign + digits(15+r.Intn(12))
	case 2:
		d := digits(1 + r.Intn(20))
		at := 1 + r.Intn(len(d))
		if at == len(d) {
			return sign + d + ".5"
		}
		return sign + d[:at] + "." + d[at:]
	case 3:
		return sign + "0." + strings.Repeat("0", r.Intn(6)) + digits(1+r.Intn(18))
	default:
		d := digits(1 + r.Intn(17))
		m := d[:1]
		if len(d) > 1 {
			m += "." + d[1:]
		}
		return sign + m + "e" + strconv.Itoa(r.Intn(81)-40)
	}
}

var picked = []string{
	"0", "1", "-1", "2", "3", "7", "-7", "10", "0.1", "0.2", "0.3", "1.5", "-1.5", "2.50", "1e2", "1E2",
	"1.0", "-0.0", "0.0", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
	"-9223372036854775809", "18446744073709551615", "18446744073709551616", "1e23",
	"100000000000000000000000", "99999999999999999999999", "1e-400", "1e400", "-1e400",
	"123456789012345678901234567890", "0.30000000000000000001", "1e19", "1.7976931348623157e308",
	"5e-324", "1e21", "123456.789", "0.000001", "1e-5", "3.14159", "1e100", "9007199254740993",
	"4611686018427387904", "0.5", "2.5e-7",
}

func main() {
	// Comparison: picked pairs, random pairs, and the same value in two spellings.
	cmp := func(a, b string) {
		c := rat(a).Cmp(rat(b))
		add("compare", fmt.Sprintf("[%s < %s, %s == %s, %s > %s]", lit(a), lit(b), lit(a), lit(b), lit(a), lit(b)), "{}",
			fmt.Sprintf("Array([%s, %s, %s])", boolean(c < 0), boolean(c == 0), boolean(c > 0)))
	}
	for i := 0; i < len(picked); i += 2 {
		for j := 1; j < len(picked); j += 3 {
			cmp(picked[i], picked[j])
		}
	}
	for _, p := range [][2]string{{"1e23", "100000000000000000000000"}, {"1e-400", "0"}, {"9223372036854775807.0", "9223372036854775807"},
		{"9223372036854775807", "9223372036854775807.0"}, {"9223372036854775808", "9223372036854775807.0"},
		{"1.50", "1.5"}, {"100", "1e2"}, {"0.1", "0.10000000000000001"}, {"1e400", "1" + strings.Repeat("0", 400)},
		{"1e400", "1" + strings.Repeat("0", 399) + "1"}, {"-0.0", "0"}, {"2e-1", "0.2"}} {
		cmp(p[0], p[1])
	}
	for i := 0; i < 120; i++ {
		cmp(randomNumber(), randomNumber())
	}

	// Arithmetic.
	ops := []string{"+", "-", "*", "/", "%"}
	arithRow := func(op, a, b string) {
		add("arith", fmt.Sprintf("%s %s %s", lit(a), op, lit(b)), "{}", arith(op, a, b))
	}
	for _, p := range [][3]string{
		{"+", "0.1", "0.2"}, {"-", "9223372036854775807", "9223372036854775808"}, {"*", "9223372036854775807", "9223372036854775807"},
		{"+", "9223372036854775807", "1"}, {"-", "-9223372036854775808", "1"}, {"/", "1", "3"}, {"/", "2", "3"},
		{"/", "10", "4"}, {"/", "6", "3"}, {"/", "1", "0"}, {"/", "1.5", "0.0"}, {"%", "7", "3"}, {"%", "-7", "3"},
		{"%", "7", "-3"}, {"%", "7.5", "2"}, {"%", "7", "0"}, {"%", "1e400", "7"}, {"%", "2.0", "1"},
		{"%", "18446744073709551617", "10"}, {"%", "-9223372036854775808", "-1"}, {"*", "0.1", "3"},
		{"+", "1e400", "1"}, {"*", "1e-400", "1e-400"}, {"-", "0.3", "0.1"}, {"*", "-0.0", "1"}, {"+", "-0.0", "0.0"},
		{"/", "1", "1e-400"}, {"+", "1e23", "1"}, {"*", "1.1", "1.1"}, {"/", "1e6", "1"}, {"/", "123456", "1"},
		{"-", "0.1", "0.1"}, {"+", "2.50", "2.50"}, {"*", "123456789012345678901234567890", "987654321098765432109876543210"},
	} {
		arithRow(p[0], p[1], p[2])
	}
	for i := 0; i < 150; i++ {
		arithRow(ops[r.Intn(len(ops))], randomNumber(), randomNumber())
	}
	for i := 0; i < 30; i++ {
		// Integers with remainders of either sign.
		a, b := randomNumber(), randomNumber()
		if !isInt(a) || !isInt(b) {
			continue
		}
		arithRow("%", a, b)
	}

	// Whether a computed float equals a written one: the shortest text decides.
	for _, p := range [][4]string{{"+", "0.1", "0.2", "0.3"}, {"*", "1.1", "1.1", "1.21"}, {"-", "0.3", "0.1", "0.2"},
		{"/", "1", "3", "0.3333333333333333333"}, {"+", "0.1", "0.7", "0.8"}} {
		got := numberText(arith(p[0], p[1], p[2]))
		add("equal", fmt.Sprintf("%s %s %s == %s", p[1], p[0], p[2], p[3]), "{}",
			"Boolean("+boolean(rat(got).Cmp(rat(p[3])) == 0)+")")
	}

	// Built-ins.
	for _, t := range append([]string{"-9223372036854775808", "-18446744073709551616", "-1.50", "-0.0", "-1e400", "2.5", "-1e2"}, randomList(8)...) {
		add("abs", "abs("+lit(t)+")", "{}", number(abs(t)))
	}
	for _, l := range [][]string{{"1", "2.5"}, {"0.1", "0.2"}, {"9223372036854775807", "1"}, {"1.5", "1e400"}, {}, randomList(5), randomList(4)} {
		add("sum", "sum(["+strings.Join(l, ", ")+"])", "{}", number(sum(l)))
	}
	for _, l := range [][]string{{"1", "1.0"}, {"1e2", "99.99"}, {"-0.0", "0"}, {"9223372036854775808", "9223372036854775807.0"}, randomList(6), randomList(6)} {
		// The array's first among equals: max keeps the earliest greatest, min the earliest least.
		best, least := l[0], l[0]
		for _, t := range l {
			if rat(t).Cmp(rat(best)) > 0 {
				best = t
			}
			if rat(t).Cmp(rat(least)) < 0 {
				least = t
			}
		}
		add("max", "max(["+strings.Join(l, ", ")+"])", "{}", number(best))
		add("min", "min(["+strings.Join(l, ", ")+"])", "{}", number(least))
	}
	for _, t := range []string{"0.10", "1e400", "-0.0", "18446744073709551616", "1E2"} {
		add("to_number", fmt.Sprintf("to_number(%q)", t), "{}", number(t))
	}

	// sprintf.
	for _, t := range []string{"1", "-7", "1.0", "1e2", "2.50", "-0.0", "0.1", "9223372036854775807", "9223372036854775808",
		"1e400", "1e-400", "123456.789", "1e21", "3.0"} {
		for _, f := range []string{"%v", "%d", "%s", "%.2f", "%e", "%g", "%x", "%T"} {
			add("sprintf", fmt.Sprintf("sprintf(%q, [%s])", f, lit(t)), "{}", "String("+strconv.Quote(fmt.Sprintf(f, sprintfArg(t)))+")")
		}
	}
	for _, c := range [][2]string{{"[1e2]", "[1e2]"}, {`{"k": 2.50}`, `{"k": 2.50}`}, {`["a\u0001b"]`, `["a\x01b"]`},
		{`["tab\there", "é"]`, `["tab\there", "é"]`}, {"[-0.0, 1.0, 18446744073709551616]", "[-0.0, 1.0, 18446744073709551616]"},
		{"[0.1 + 0.2]", "[" + floatOp("+", "0.1", "0.2") + "]"}, {"[1 / 3]", "[" + floatOp("/", "1", "3") + "]"}} {
		add("sprintf_value", fmt.Sprintf("sprintf(\"%%v\", [%s])", c[0]), "{}", "String("+strconv.Quote(c[1])+")")
	}
	for _, t := range []string{"0.1 + 0.2", "1 / 3", "2 / 2", "1e6 / 1", "-0.0 * 1"} {
		parts := strings.Fields(t)
		v := floatOp(parts[1], parts[0], parts[2])
		add("sprintf_computed", fmt.Sprintf("sprintf(\"%%v\", [%s])", t), "{}", "String("+strconv.Quote(fmt.Sprint(sprintfArg(v)))+")")
	}

	// Input numbers keep their text: compared exactly, printed as written.
	for _, p := range [][2]string{{"9223372036854775807", "9223372036854775807.0"}, {"1e400", "1e399"}, {"0.1", "0.1"},
		{"0.1", "0.10000000000000001"}, {"1e23", "100000000000000000000000"}, {"1e-400", "0"}, {"2.50", "2.5"},
		{"18446744073709551617", "18446744073709551616"}} {
		c := rat(p[0]).Cmp(rat(p[1]))
		input := `{"n": ` + p[0] + `}`
		add("input", fmt.Sprintf("[input.n < %s, input.n == %s, input.n > %s]", p[1], p[1], p[1]), input,
			fmt.Sprintf("Array([%s, %s, %s])", boolean(c < 0), boolean(c == 0), boolean(c > 0)))
		add("input_text", `sprintf("%v", [[input.n]])`, input, "String("+strconv.Quote("["+p[0]+"]")+")")
		add("input_sum", "input.n + 0.5", input, arith("+", p[0], "0.5"))
	}

	// Whole numbers, however written: exact +, -, * and sum; integral float results with all digits.
	for _, p := range [][3]string{
		{"+", "1", "1e21"}, {"+", "1e21", "1"}, {"-", "1e21", "1"}, {"-", "-1e22", "1"}, {"+", "2.0", "1"},
		{"*", "2.0", "3"}, {"*", "1.0", "-9007199254740993"}, {"*", "1e21", "1e21"}, {"+", "1.5e3", "1"},
		{"*", "10.50e1", "2"}, {"+", "1e400", "1"}, {"+", "123456789012345678901234567890.0", "1"},
		{"-", "1E2", "100.000"}, {"*", "-0.0", "7"}, {"+", "2.5", "2.5"}, {"*", "0.5", "4"},
		{"+", "1e21", "0.5"}, {"*", "1e-5", "1e5"}, {"/", "1048576000", "1024"}, {"/", "3000000", "2"},
		{"/", "1e21", "1"}, {"/", "1e30", "1"}, {"/", "2", "3"}, {"/", "-9007199254740993", "1.0"},
		{"/", "4503599627370497", "0.5"}, {"*", "1.5", "123456789"}, {"/", "7", "2"}, {"*", "1.25", "1e21"},
		{"-", "0.5", "1e30"}, {"%", "1e21", "7"},
	} {
		add("whole", fmt.Sprintf("%s %s %s", lit(p[1]), p[0], lit(p[2])), "{}", arith(p[0], p[1], p[2]))
	}
	for _, c := range [][4]string{
		{"+", "1", "1e21", "1e21"}, {"+", "1e21", "1", "1000000000000000000001"},
		{"*", "1.0", "-9007199254740993", "-9007199254740992"}, {"+", "2.0", "1e2", "102"},
	} {
		got := numberText(arith(c[0], c[1], c[2]))
		add("whole_compare", fmt.Sprintf("[%s %s %s > %s, %s %s %s == %s]", lit(c[1]), c[0], lit(c[2]), lit(c[3]),
			lit(c[1]), c[0], lit(c[2]), lit(c[3])), "{}",
			fmt.Sprintf("Array([%s, %s])", boolean(rat(got).Cmp(rat(c[3])) > 0), boolean(rat(got).Cmp(rat(c[3])) == 0)))
	}
	for _, l := range [][]string{{"1e21", "1"}, {"2.0", "1e2", "3"}, {"0.5", "0.5"}, {"1e21", "0.5", "0.5"},
		{"-9007199254740993", "1.0"}} {
		add("whole_sum", "sum(["+strings.Join(l, ", ")+"])", "{}", number(sum(l)))
	}
	for _, t := range []string{"-1e21", "-2.0", "-1e6", "-1234567.5", "-1e30"} {
		add("whole_abs", "abs("+lit(t)+")", "{}", number(abs(t)))
	}
	for _, c := range [][4]string{
		{"%d KB", "/", "1048576000", "1024"}, {"%v", "/", "3000000", "2"}, {"%d", "*", "1.0", "-9007199254740993"},
		{"%v", "+", "1e21", "1"}, {"%v", "/", "1e6", "1"}, {"%d", "/", "1e21", "1"}, {"%v", "/", "1e30", "1"},
		{"%v", "/", "2469135.0", "2"}, {"%v", "*", "1.5", "1e6"},
	} {
		v := numberText(arith(c[1], c[2], c[3]))
		add("whole_sprintf", fmt.Sprintf("sprintf(%q, [%s %s %s])", c[0], lit(c[2]), c[1], lit(c[3])), "{}",
			"String("+strconv.Quote(fmt.Sprintf(c[0], sprintfArg(v)))+")")
	}

	fmt.Println("// Generated by tools/rego-number-reference/reference.go; do not edit. Each row: name, the")
	fmt.Println("// expression of rule x, the input, and the outcome the language gives.")
	for _, rw := range rows {
		fmt.Printf("{%q, R\"rego(%s)rego\", R\"json(%s)json\", R\"want(%s)want\"},\n", rw.name, rw.expr, rw.input, rw.want)
	}
}

func randomList(n int) []string {
	out := make([]string, n)
	for i := range out {
		out[i] = randomNumber()
	}
	return out
}

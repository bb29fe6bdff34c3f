#include "rego/rego_go_height.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ovro_driver_core::rego {
namespace {

constexpr std::size_t kPast = std::numeric_limits<std::size_t>::max() / 2;

// Go's operators; the two markers only ever stand on the parser's stack.
enum class Op : std::uint8_t {
  empty_match,
  literal,
  char_class,
  any_char,
  anchor,
  capture,
  repeat,
  concat,
  alternate,
  left_paren,
  vertical_bar,
};

struct Node {
  Op op = Op::empty_match;
  bool fold = false;     // a literal's case folding; a left paren's flag to restore
  bool capture = false;  // a left paren that opens a capture
  std::u32string runes;  // a literal's
  std::string key;       // what Go's Equal compares of a class or a repetition
  // A class whose characters are known: Go compares classes by the ranges they hold.
  std::vector<std::pair<char32_t, char32_t>> ranges;
  std::vector<std::size_t> subs;
  std::size_t height = 1;
};

class Tree {
 public:
  explicit Tree(std::string_view p) : p_(p) {}

  std::size_t height() {
    parse();
    std::size_t h = 0;
    for (std::size_t n : stack_) {
      h = std::max(h, nodes_[n].height);
    }
    return too_deep_ ? kPast : std::max<std::size_t>(h, 1);
  }

 private:
  std::size_t make(Node node) {
    if (!node.subs.empty()) {
      std::size_t h = 0;
      for (std::size_t s : node.subs) {
        h = std::max(h, nodes_[s].height);
      }
      node.height = std::min(h, kPast) + 1;
    }
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }
  // Go keeps a height once it has counted it: a node its factoring shortens in place still counts as
  // high as it stood, and so does everything built on it.
  void rise(std::size_t n) {
    Node& node = nodes_[n];
    std::size_t h = 0;
    for (std::size_t s : node.subs) {
      h = std::max(h, nodes_[s].height);
    }
    node.height = node.subs.empty() ? 1 : std::min(h, kPast) + 1;
  }
  bool marker(std::size_t n) const {
    return nodes_[n].op == Op::left_paren || nodes_[n].op == Op::vertical_bar;
  }
  bool char_class(std::size_t n) const {
    const Node& node = nodes_[n];
    return (node.op == Op::literal && node.runes.size() == 1) || node.op == Op::char_class ||
           node.op == Op::any_char;
  }

  // Go pushes a literal rune apart and joins the two literals below it into one run as the next
  // thing is pushed, so that a repetition takes the last rune alone.
  void maybe_concat() {
    const std::size_t n = stack_.size();
    if (n < 2) {
      return;
    }
    Node& top = nodes_[stack_[n - 1]];
    Node& below = nodes_[stack_[n - 2]];
    if (top.op != Op::literal || below.op != Op::literal || top.fold != below.fold) {
      return;
    }
    below.runes += top.runes;
    stack_.pop_back();
  }
  void push(std::size_t n) {
    maybe_concat();
    stack_.push_back(n);
  }
  // Go keeps a folded letter as the least of its case forms, so that `a` and `A` compare equal.
  void literal(char32_t r) {
    if (fold_) {
      r = r >= U'a' && r <= U'z' ? r - 32 : (r == U'\u212A' ? U'K' : (r == U'\u017F' ? U'S' : r));
    }
    Node node{.op = Op::literal, .fold = fold_};
    node.runes.push_back(r);
    push(make(std::move(node)));
  }
  void leaf(Op op, std::string key = {}) { push(make(Node{.op = op, .key = std::move(key)})); }
  std::size_t first_above_marker() const {
    std::size_t i = stack_.size();
    while (i > 0 && !marker(stack_[i - 1])) {
      --i;
    }
    return i;
  }

  void concat() {
    maybe_concat();
    const std::size_t i = first_above_marker();
    std::vector<std::size_t> subs(stack_.begin() + static_cast<std::ptrdiff_t>(i), stack_.end());
    stack_.resize(i);
    push(subs.empty() ? make(Node{}) : collapse(std::move(subs), Op::concat, 0));
  }
  void alternate() {
    const std::size_t i = first_above_marker();
    std::vector<std::size_t> subs(stack_.begin() + static_cast<std::ptrdiff_t>(i), stack_.end());
    stack_.resize(i);
    push(subs.empty() ? make(Node{}) : collapse(std::move(subs), Op::alternate, 0));
  }
  // Single characters on both sides of a bar become one class; otherwise the alternative just ended
  // goes below the bar, where the alternatives gather.
  bool swap_vertical_bar() {
    const std::size_t n = stack_.size();
    if (n >= 3 && nodes_[stack_[n - 2]].op == Op::vertical_bar && char_class(stack_[n - 1]) &&
        char_class(stack_[n - 3])) {
      stack_[n - 3] = merged(stack_[n - 3], stack_[n - 1]);
      stack_.pop_back();
      return true;
    }
    if (n >= 2 && nodes_[stack_[n - 2]].op == Op::vertical_bar) {
      std::swap(stack_[n - 1], stack_[n - 2]);
      return true;
    }
    return false;
  }
  std::size_t merged(std::size_t a, std::size_t b) {
    auto ra = ranges_of(a);
    const auto rb = ranges_of(b);
    if (ra.empty() || rb.empty()) {
      return make(Node{.op = Op::char_class, .key = "{" + class_key(a) + "|" + class_key(b) + "}"});
    }
    ra.insert(ra.end(), rb.begin(), rb.end());
    return ranged_class(std::move(ra));
  }
  std::vector<std::pair<char32_t, char32_t>> ranges_of(std::size_t n) const {
    const Node& node = nodes_[n];
    if (node.op == Op::literal && !node.fold && node.runes.size() == 1) {
      return {{node.runes[0], node.runes[0]}};
    }
    return node.op == Op::char_class ? node.ranges : std::vector<std::pair<char32_t, char32_t>>{};
  }
  // A class of known ranges, sorted and joined, keyed by them alone: [a-c] merged with b is [a-c].
  std::size_t ranged_class(std::vector<std::pair<char32_t, char32_t>> ranges) {
    std::ranges::sort(ranges);
    std::vector<std::pair<char32_t, char32_t>> joined;
    for (const auto& r : ranges) {
      if (!joined.empty() && r.first <= joined.back().second + 1) {
        joined.back().second = std::max(joined.back().second, r.second);
      } else {
        joined.push_back(r);
      }
    }
    std::string key = "R";
    for (const auto& [lo, hi] : joined) {
      key += std::to_string(static_cast<std::uint32_t>(lo)) + "-" +
             std::to_string(static_cast<std::uint32_t>(hi)) + ",";
    }
    return make(Node{.op = Op::char_class, .key = std::move(key), .ranges = std::move(joined)});
  }
  // The ranges of a bracketed class of plain characters and ranges; none for anything else (negation,
  // escapes, named classes), whose key stays its text.
  std::vector<std::pair<char32_t, char32_t>> plain_ranges(std::size_t open, std::size_t close) const {
    std::vector<std::pair<char32_t, char32_t>> out;
    std::size_t j = open + 1;
    if (fold_ || j >= close || p_[j] == '^') {
      return {};
    }
    while (j < close) {
      if (p_[j] == '\\' || p_[j] == '[') {
        return {};
      }
      const char32_t lo = rune_at(j);
      char32_t hi = lo;
      if (j + 1 < close && p_[j] == '-') {
        ++j;
        if (p_[j] == '\\' || p_[j] == '[') {
          return {};
        }
        hi = rune_at(j);
        if (hi < lo) {
          return {};
        }
      }
      out.emplace_back(lo, hi);
    }
    return out;
  }
  std::string class_key(std::size_t n) const {
    const Node& node = nodes_[n];
    if (node.op == Op::literal && !node.fold && node.runes.size() == 1) {
      return "R" + std::to_string(static_cast<std::uint32_t>(node.runes[0])) + "-" +
             std::to_string(static_cast<std::uint32_t>(node.runes[0])) + ",";
    }
    if (node.op == Op::literal) {
      std::string key = node.fold ? "i" : "";
      for (char32_t r : node.runes) {
        key += std::to_string(static_cast<std::uint32_t>(r)) + ",";
      }
      return key;
    }
    return node.key;
  }

  std::size_t collapse(std::vector<std::size_t> subs, Op op, std::size_t depth) {
    if (subs.size() == 1) {
      return subs[0];
    }
    Node node{.op = op};
    for (std::size_t s : subs) {
      if (nodes_[s].op == op) {
        node.subs.insert(node.subs.end(), nodes_[s].subs.begin(), nodes_[s].subs.end());
      } else {
        node.subs.push_back(s);
      }
    }
    if (op == Op::alternate) {
      node.subs = factor(std::move(node.subs), depth);
      if (node.subs.size() == 1) {
        return node.subs[0];
      }
    }
    return make(std::move(node));
  }

  // Go's factoring of an alternation's alternatives, round by round.
  std::vector<std::size_t> factor(std::vector<std::size_t> sub, std::size_t depth) {
    if (sub.size() < 2) {
      return sub;
    }
    if (depth >= kMaxFactorDepth) {
      too_deep_ = true;
      return sub;
    }
    // Round 1: a common literal prefix.
    std::vector<std::size_t> out;
    std::u32string str;
    bool str_fold = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= sub.size(); ++i) {
      std::u32string istr;
      bool ifold = false;
      if (i < sub.size()) {
        leading_string(sub[i], istr, ifold);
        if (ifold == str_fold) {
          std::size_t same = 0;
          while (same < str.size() && same < istr.size() && str[same] == istr[same]) {
            ++same;
          }
          if (same > 0) {
            str.resize(same);
            continue;
          }
        }
      }
      if (i == start + 1) {
        out.push_back(sub[start]);
      } else if (i > start + 1) {
        std::vector<std::size_t> suffixes;
        for (std::size_t j = start; j < i; ++j) {
          suffixes.push_back(remove_leading_string(sub[j], str.size()));
        }
        const std::size_t prefix = make(Node{.op = Op::literal, .fold = str_fold, .runes = str});
        const std::size_t suffix = collapse(std::move(suffixes), Op::alternate, depth + 1);
        out.push_back(make(Node{.op = Op::concat, .subs = {prefix, suffix}}));
      }
      start = i;
      str = std::move(istr);
      str_fold = ifold;
    }
    sub = std::move(out);

    // Round 2: a common leading class, or a fixed repetition of one.
    out.clear();
    start = 0;
    std::size_t first = kNone;
    for (std::size_t i = 0; i <= sub.size(); ++i) {
      std::size_t ifirst = kNone;
      if (i < sub.size()) {
        ifirst = leading_regexp(sub[i]);
        if (first != kNone && ifirst != kNone && simple(first) && equal(first, ifirst)) {
          continue;
        }
      }
      if (i == start + 1) {
        out.push_back(sub[start]);
      } else if (i > start + 1) {
        std::vector<std::size_t> suffixes;
        for (std::size_t j = start; j < i; ++j) {
          suffixes.push_back(remove_leading_regexp(sub[j]));
        }
        const std::size_t suffix = collapse(std::move(suffixes), Op::alternate, depth + 1);
        out.push_back(make(Node{.op = Op::concat, .subs = {first, suffix}}));
      }
      start = i;
      first = ifirst;
    }
    sub = std::move(out);

    // Round 3: runs of single characters and classes become one class.
    out.clear();
    start = 0;
    for (std::size_t i = 0; i <= sub.size(); ++i) {
      if (i < sub.size() && char_class(sub[i])) {
        continue;
      }
      if (i == start + 1) {
        out.push_back(sub[start]);
      } else if (i > start + 1) {
        std::size_t joined = sub[start];
        for (std::size_t j = start + 1; j < i; ++j) {
          joined = merged(joined, sub[j]);
        }
        out.push_back(joined);
      }
      if (i < sub.size()) {
        out.push_back(sub[i]);
      }
      start = i + 1;
    }
    sub = std::move(out);

    // Round 4: runs of empty matches become one.
    out.clear();
    for (std::size_t i = 0; i < sub.size(); ++i) {
      if (i + 1 < sub.size() && nodes_[sub[i]].op == Op::empty_match &&
          nodes_[sub[i + 1]].op == Op::empty_match) {
        continue;
      }
      out.push_back(sub[i]);
    }
    return out;
  }

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  void leading_string(std::size_t n, std::u32string& str, bool& fold) const {
    const Node* node = &nodes_[n];
    if (node->op == Op::concat && !node->subs.empty()) {
      node = &nodes_[node->subs[0]];
    }
    if (node->op == Op::literal) {
      str = node->runes;
      fold = node->fold;
    }
  }
  std::size_t remove_leading_string(std::size_t n, std::size_t count) {
    if (nodes_[n].op == Op::concat && !nodes_[n].subs.empty()) {
      const std::size_t first = remove_leading_string(nodes_[n].subs[0], count);
      nodes_[n].subs[0] = first;
      if (nodes_[first].op == Op::empty_match) {
        std::vector<std::size_t>& subs = nodes_[n].subs;
        if (subs.size() <= 1) {
          nodes_[n].op = Op::empty_match;
          subs.clear();
        } else if (subs.size() == 2) {
          return subs[1];
        } else {
          subs.erase(subs.begin());
        }
      }
      rise(n);
      return n;
    }
    if (nodes_[n].op == Op::literal) {
      nodes_[n].runes.erase(0, std::min(count, nodes_[n].runes.size()));
      if (nodes_[n].runes.empty()) {
        nodes_[n].op = Op::empty_match;
      }
    }
    return n;
  }
  std::size_t leading_regexp(std::size_t n) const {
    const Node& node = nodes_[n];
    if (node.op == Op::empty_match) {
      return kNone;
    }
    if (node.op == Op::concat && !node.subs.empty()) {
      return nodes_[node.subs[0]].op == Op::empty_match ? kNone : node.subs[0];
    }
    return n;
  }
  std::size_t remove_leading_regexp(std::size_t n) {
    if (nodes_[n].op == Op::concat && !nodes_[n].subs.empty()) {
      std::vector<std::size_t>& subs = nodes_[n].subs;
      subs.erase(subs.begin());
      if (subs.empty()) {
        nodes_[n].op = Op::empty_match;
      } else if (subs.size() == 1) {
        return subs[0];
      }
      rise(n);
      return n;
    }
    return make(Node{});
  }
  // What round 2 may take out in front: a class, or a repetition of one a fixed number of times.
  bool simple(std::size_t n) const {
    const Node& node = nodes_[n];
    return char_class(n) || (node.op == Op::repeat && node.key.starts_with("=") && char_class(node.subs[0]));
  }
  bool equal(std::size_t a, std::size_t b) const {
    const Node& x = nodes_[a];
    const Node& y = nodes_[b];
    if (x.op != y.op || x.subs.size() != y.subs.size()) {
      return false;
    }
    if (x.op == Op::literal) {
      return x.runes == y.runes && x.fold == y.fold;
    }
    if (x.key != y.key) {
      return false;
    }
    return x.op != Op::repeat || equal(x.subs[0], y.subs[0]);
  }

  void repeat(std::string key) {
    if (stack_.empty() || marker(stack_.back())) {
      return;  // nothing to repeat: both refuse it
    }
    stack_.back() = make(Node{.op = Op::repeat, .key = std::move(key), .subs = {stack_.back()}});
  }
  void right_paren() {
    concat();
    if (swap_vertical_bar()) {
      stack_.pop_back();
    }
    alternate();
    const std::size_t n = stack_.size();
    if (n < 2 || nodes_[stack_[n - 2]].op != Op::left_paren) {
      return;  // unmatched: both refuse it
    }
    const std::size_t inner = stack_[n - 1];
    const Node& paren = nodes_[stack_[n - 2]];
    const bool capture = paren.capture;
    fold_ = paren.fold;
    stack_.resize(n - 2);
    push(capture ? make(Node{.op = Op::capture, .subs = {inner}}) : inner);
  }

  char32_t rune_at(std::size_t& i) const {
    const auto b = static_cast<unsigned char>(p_[i]);
    const std::size_t length = b < 0x80 ? 1 : (b >= 0xF0 ? 4 : (b >= 0xE0 ? 3 : (b >= 0xC0 ? 2 : 1)));
    char32_t r = length == 1 ? b : (b & (0x7F >> length));
    for (std::size_t k = 1; k < length && i + k < p_.size(); ++k) {
      r = (r << 6) | (static_cast<unsigned char>(p_[i + k]) & 0x3F);
    }
    i = std::min(p_.size(), i + length);
    return r;
  }
  // Where a bracketed class opened at `open` ends: its first ']' after an optional '^' and a first
  // ']' member, [:name:] and escapes skipped.
  std::size_t class_end(std::size_t open) const {
    std::size_t j = open + 1;
    j += j < p_.size() && p_[j] == '^' ? 1 : 0;
    j += j < p_.size() && p_[j] == ']' ? 1 : 0;
    while (j < p_.size() && p_[j] != ']') {
      if (p_[j] == '\\') {
        ++j;
      } else if (p_.substr(j).starts_with("[:")) {
        const auto end = p_.find(":]", j + 2);
        j = end == std::string_view::npos ? j : end + 1;
      }
      ++j;
    }
    return j;
  }
  // `{n}`, `{n,}` or `{n,m}` at i: its end and its key, or nothing for a literal brace.
  bool counted(std::size_t i, std::size_t& end, std::string& key) const {
    std::size_t j = i + 1;
    const std::size_t low = j;
    while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') {
      ++j;
    }
    if (j == low) {
      return false;
    }
    const std::string_view min = p_.substr(low, j - low);
    std::string_view max = min;
    bool fixed = true;
    if (j < p_.size() && p_[j] == ',') {
      ++j;
      const std::size_t high = j;
      while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') {
        ++j;
      }
      max = p_.substr(high, j - high);
      const auto digits = [](std::string_view d) {
        return d.substr(std::min(d.find_first_not_of('0'), d.size()));
      };
      fixed = !max.empty() && digits(max) == digits(min);
    }
    if (j >= p_.size() || p_[j] != '}') {
      return false;
    }
    end = j + 1;
    key = (fixed ? "=" : "{") + std::string(min) + "," + std::string(max);
    return true;
  }

  void escape(std::size_t& i) {
    const char e = i + 1 < p_.size() ? p_[i + 1] : '\\';
    if (e == 'Q') {
      const auto end = p_.find("\\E", i + 2);
      const std::size_t stop = end == std::string_view::npos ? p_.size() : end;
      for (std::size_t j = i + 2; j < stop;) {
        literal(rune_at(j));
      }
      i = end == std::string_view::npos ? p_.size() : end + 2;
      return;
    }
    if (e == 'p' || e == 'P') {
      const auto close = i + 2 < p_.size() && p_[i + 2] == '{' ? p_.find('}', i + 3) : i + 2;
      const std::size_t end = close == std::string_view::npos ? p_.size() : close + 1;
      leaf(Op::char_class, (fold_ ? "i" : "") + std::string(p_.substr(i, end - i)));
      i = end;
      return;
    }
    if (std::string_view("dDsSwW").find(e) != std::string_view::npos) {
      leaf(Op::char_class, std::string("\\") + e);
      i += 2;
      return;
    }
    if (std::string_view("bBAz").find(e) != std::string_view::npos) {
      leaf(Op::anchor);
      i += 2;
      return;
    }
    if (e == 'x') {
      std::size_t j = i + 2;
      std::size_t end = std::min(p_.size(), j + 2);
      if (j < p_.size() && p_[j] == '{') {
        const auto close = p_.find('}', j);
        end = close == std::string_view::npos ? p_.size() : close;
        ++j;
      }
      char32_t r = 0;
      for (; j < end; ++j) {
        const char lower = static_cast<char>(p_[j] | 0x20);
        r = std::min<char32_t>(r * 16 + (lower >= 'a' ? lower - 'a' + 10 : p_[j] - '0'), 0x110000);
      }
      literal(r);
      i = end < p_.size() && p_[end] == '}' ? end + 1 : end;
      return;
    }
    std::size_t j = i + 1;
    const char32_t r = j < p_.size() ? rune_at(j) : U'\\';
    static constexpr std::u32string_view kControls = U"a\af\fn\nr\rt\tv\v";
    const auto at = kControls.find(r);
    literal(at != std::u32string_view::npos && at % 2 == 0 ? kControls[at + 1] : r);
    i = j;
  }

  void group(std::size_t& i) {
    const std::string_view rest = p_.substr(i + 1);
    if (!rest.starts_with("?") || rest.starts_with("?P<") || rest.starts_with("?<")) {
      const auto end = rest.starts_with("?") ? p_.find('>', i) : i;
      push_marker(Node{.op = Op::left_paren, .fold = fold_, .capture = true});
      i = end == std::string_view::npos ? p_.size() : end + 1;
      return;
    }
    const auto end = p_.find_first_of(":)", i + 2);
    if (end == std::string_view::npos) {
      i = p_.size();
      return;
    }
    const std::string_view flags = p_.substr(i + 2, end - i - 2);
    const auto minus = flags.find('-');
    const bool on = flags.substr(0, minus).find('i') != std::string_view::npos;
    const bool off =
        minus != std::string_view::npos && flags.substr(minus).find('i') != std::string_view::npos;
    if (p_[end] == ':') {
      push_marker(Node{.op = Op::left_paren, .fold = fold_});
    }
    fold_ = (fold_ || on) && !off;
    i = end + 1;
  }
  void push_marker(Node node) {
    maybe_concat();
    stack_.push_back(make(std::move(node)));
  }

  void parse() {
    bool after_repeat = false;
    for (std::size_t i = 0; i < p_.size() && nodes_.size() < kPast;) {
      const char c = p_[i];
      const bool was_repeat = after_repeat;
      after_repeat = false;
      std::size_t end = 0;
      std::string key;
      if (c == '*' || c == '+' || c == '?' || (c == '{' && counted(i, end, key))) {
        if (c == '?' && was_repeat) {
          ++i;  // non-greedy: a modifier of the repetition before it
          continue;
        }
        repeat(c == '{' ? key : std::string(1, c));
        after_repeat = true;
        i = c == '{' ? end : i + 1;
        continue;
      }
      switch (c) {
        case '\\':
          escape(i);
          continue;
        case '[': {
          const std::size_t close = class_end(i);
          const std::string_view text = p_.substr(i, close + 1 - i);
          // A class of one character written alone is that character, as Go reads it.
          std::size_t after = i + 1;
          bool single = text.size() >= 3 && p_[after] != '^' && p_[after] != '\\' && p_[after] != '[';
          if (single) {
            rune_at(after);
            single = after == close;
          }
          if (single) {
            std::size_t at = i + 1;
            literal(rune_at(at));
          } else {
            auto ranges = close < p_.size() ? plain_ranges(i, close) : decltype(plain_ranges(i, close)){};
            if (ranges.empty()) {
              leaf(Op::char_class, (fold_ ? "i" : "") + std::string(text));
            } else {
              push(ranged_class(std::move(ranges)));
            }
          }
          i = close + 1;
          continue;
        }
        case '(':
          group(i);
          continue;
        case ')':
          right_paren();
          break;
        case '|':
          concat();
          if (!swap_vertical_bar()) {
            push_marker(Node{.op = Op::vertical_bar});
          }
          break;
        case '.':
          leaf(Op::any_char, ".");
          break;
        case '^':
        case '$':
          leaf(Op::anchor);
          break;
        default:
          literal(rune_at(i));
          continue;
      }
      ++i;
    }
    concat();
    if (swap_vertical_bar()) {
      stack_.pop_back();
    }
    alternate();
  }

  std::string_view p_;
  std::vector<Node> nodes_;
  std::vector<std::size_t> stack_;
  bool fold_ = false;
  bool too_deep_ = false;
};

}  // namespace

std::size_t go_tree_height(std::string_view pattern) {
  return Tree(pattern).height();
}

}  // namespace ovro_driver_core::rego

/*
 * Finds the public suffix of a domain name, and from it the registrable domain, using a table of
 * rules compiled into the program. The first lookup turns the table into three hash sets, adding a
 * Punycode twin for a rule with non-ASCII labels, and later lookups share them. The public
 * functions first strip outer dots and lower-case ASCII letters; IsPublicSuffix and
 * RegistrableDomain then build on PublicSuffixOf. An empty name yields an empty suffix.
 */
#include "cookies/IdPublicSuffix.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/IdGlobal.h"

namespace brondle {

// The table compiled from the list at build time.
extern const char* const IdPublicSuffixRules[];
extern const std::size_t IdPublicSuffixRuleCount;

namespace {

// UTF-8 to code points; an invalid sequence gives an empty result.
std::vector<uint32_t> CodePoints(std::string_view AText) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < AText.size();) {
    const auto lead = static_cast<unsigned char>(AText[i]);
    int extra = 0;
    uint32_t cp = lead;
    if (lead >= 0xF0) {
      extra = 3;
      cp = lead & 0x07;
    } else if (lead >= 0xE0) {
      extra = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0x80) {
      return {};
    }
    // The last byte of a sequence sits at i + extra, so one cut off by the end of the text is
    // refused before the loop below could read past it.
    if (i + static_cast<size_t>(extra) >= AText.size()) return {};
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(AText[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// RFC 3492 with the parameters of IDNA.
std::string Punycode(const std::vector<uint32_t>& AInput) {
  constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  auto adapt = [&](uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (const uint32_t cp : AInput) {
    if (cp < 0x80) out += static_cast<char>(cp);
  }
  const auto basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  if (basic > 0) out += '-';
  uint32_t n = 0x80, delta = 0, bias = 72;
  // Each round inserts the next larger code point wherever it occurs, with delta counting the
  // insertion states skipped since the last one. For "bücher" the output starts as "bcher-"; n
  // goes from 128 to 252, so delta is 124 * 6 = 744, plus 1 for the "b" before the "ü".
  while (handled < AInput.size()) {
    uint32_t m = UINT32_MAX;
    for (const uint32_t cp : AInput) {
      if (cp >= n && cp < m) m = cp;
    }
    delta += (m - n) * (handled + 1);
    n = m;
    for (const uint32_t cp : AInput) {
      if (cp < n) ++delta;
      if (cp != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        // A remainder below the threshold t is the final digit, so the number needs no separator:
        // 745 becomes the digits 10, 21 and 0, written "kva".
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// A rule in the form hosts take on the wire: every label that is not ASCII in its
// "xn--" form.
std::string AsciiForm(std::string_view ARule) {
  std::string out;
  size_t start = 0;
  while (start <= ARule.size()) {
    size_t end = ARule.find('.', start);
    if (end == std::string_view::npos) end = ARule.size();
    const std::string_view label = ARule.substr(start, end - start);
    if (!out.empty()) out += '.';
    bool ascii = true;
    for (const char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // The "*" label is ASCII and stays as it is, so Add still recognizes the converted rule as a
    // wildcard.
    out += ascii ? std::string(label) : "xn--" + Punycode(CodePoints(label));
    start = end + 1;
  }
  return out;
}

struct TSuffixRules {
  std::unordered_set<std::string> exact;
  std::unordered_set<std::string> wildcard;   // "*.ck" is kept as "ck"
  std::unordered_set<std::string> exception;  // "!www.ck" is kept as "www.ck"

  void Add(std::string_view ARule) {
    if (ARule.starts_with("!")) {
      exception.emplace(ARule.substr(1));
    } else if (ARule.starts_with("*.")) {
      wildcard.emplace(ARule.substr(2));
    } else {
      exact.emplace(ARule);
    }
  }
};

const TSuffixRules& Rules() {
  // Built once, on first use; the language makes that initialization thread-safe, and the sets are
  // only read afterwards.
  static const TSuffixRules rules = [] {
    TSuffixRules r;
    for (std::size_t i = 0; i < IdPublicSuffixRuleCount; ++i) {
      const std::string_view rule = IdPublicSuffixRules[i];
      r.Add(rule);
      const std::string ascii = AsciiForm(rule);
      if (ascii != rule) r.Add(ascii);
    }
    return r;
  }();
  return rules;
}

// The suffix walk and the dot arithmetic in RegistrableDomain rely on there being no outer dots.
std::string Normalized(std::string_view ADomain) {
  while (!ADomain.empty() && ADomain.front() == '.') ADomain.remove_prefix(1);
  while (!ADomain.empty() && ADomain.back() == '.') ADomain.remove_suffix(1);
  return LowerCaseAscii(ADomain);
}

}  // namespace

std::string PublicSuffixOf(std::string_view ADomain) {
  const std::string domain = Normalized(ADomain);
  const TSuffixRules& rules = Rules();
  // Suffixes from the longest to the shortest: the first rule that matches is the longest.
  for (size_t start = 0; start < domain.size();) {
    const std::string_view suffix = std::string_view(domain).substr(start);
    const size_t dot = suffix.find('.');
    if (rules.exception.count(std::string(suffix)) > 0) {
      return dot == std::string_view::npos ? std::string() : std::string(suffix.substr(dot + 1));
    }
    if (rules.exact.count(std::string(suffix)) > 0) return std::string(suffix);
    // The set holds the part after "*.", so the lookup skips one label but the result keeps it:
    // "a.b.ck" gives "b.ck".
    if (dot != std::string_view::npos && rules.wildcard.count(std::string(suffix.substr(dot + 1))) > 0) {
      return std::string(suffix);
    }
    if (dot == std::string_view::npos) break;
    start += dot + 1;
  }
  // The implicit rule "*": the last label.
  const size_t lastDot = domain.rfind('.');
  return lastDot == std::string::npos ? domain : domain.substr(lastDot + 1);
}

// Through the implicit rule, a single-label name the table does not know also counts as a public
// suffix; an empty name does not.
bool IsPublicSuffix(std::string_view ADomain) {
  const std::string domain = Normalized(ADomain);
  return !domain.empty() && PublicSuffixOf(domain) == domain;
}

std::string RegistrableDomain(std::string_view ADomain) {
  const std::string domain = Normalized(ADomain);
  const std::string suffix = PublicSuffixOf(domain);
  if (suffix.size() >= domain.size()) return domain;
  const size_t suffixDot = domain.size() - suffix.size() - 1;
  if (suffixDot == 0) return domain;
  const size_t labelStart = domain.rfind('.', suffixDot - 1);
  return labelStart == std::string::npos ? domain : domain.substr(labelStart + 1);
}

}  // namespace brondle

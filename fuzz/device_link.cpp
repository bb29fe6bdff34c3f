// The company's device-link replies and the link page it offers. The first byte picks the reader:
//   0  the start reply: written back it reads the same, and its timing is clamped;
//   1  the token reply: written back it reads the same;
//   2  "<console address>\n<offered page>\n<user code>": an accepted link page is on the company's
//      own origin, is the offered page and is "/link?code=<user code>" there, so the browser never
//      opens an address the company's reply chose;
//   3  a computer name: the device name made of it stays within its sixty clean characters.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connection/company_address.hpp"
#include "connection/device_link.hpp"
#include "fuzz_target.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"
#include "support/url.hpp"

namespace {

namespace connection = velkor_tarvo::connection;
using support::json::Value;

void check_started(std::string_view body) {
  const auto started = connection::parse_device_link_started(body);
  if (!started) {
    return;
  }
  fuzz::accepted();
  const Value written = {{"device_code", started->device_code}, {"user_code", started->user_code},
                         {"verification_uri", started->verification_uri}, {"expires_in", started->expires_in},
                         {"interval", started->interval}};
  const auto again = connection::parse_device_link_started(support::json::write_compact(written));
  fuzz::check(again && again->device_code == started->device_code && again->user_code == started->user_code &&
                  again->verification_uri == started->verification_uri && again->expires_in == started->expires_in &&
                  again->interval == started->interval,
              "a start reply written back reads the same");
  fuzz::check(connection::device_link_lifetime(started->expires_in) <= std::chrono::seconds(600),
              "a link lives at most ten minutes");
  const auto pause = connection::device_link_pause(started->interval);
  fuzz::check(pause >= std::chrono::seconds(2) && pause <= std::chrono::seconds(10), "polls are 2 to 10 s apart");
}

void check_token(std::string_view body) {
  const auto token = connection::parse_device_link_token(body);
  if (!token) {
    return;
  }
  fuzz::accepted();
  Value written = {{"status", token->status}};
  if (token->access_token) {
    written["access_token"] = std::string(token->access_token->reveal());
  }
  const auto again = connection::parse_device_link_token(support::json::write_compact(written));
  fuzz::check(again && again->status == token->status &&
                  again->access_token.has_value() == token->access_token.has_value() &&
                  (!again->access_token || again->access_token->reveal() == token->access_token->reveal()),
              "a token reply written back reads the same");
}

void check_link_page(std::string_view text) {
  const auto first = text.find('\n');
  const auto second = first == std::string_view::npos ? first : text.find('\n', first + 1);
  if (second == std::string_view::npos) {
    return;
  }
  const auto address = connection::normalize_console_address(text.substr(0, first));
  if (!address) {
    return;
  }
  const std::string_view offered = text.substr(first + 1, second - first - 1);
  const std::string_view user_code = text.substr(second + 1);
  const auto page = connection::device_link_url(*address, offered, user_code);
  if (!page) {
    fuzz::check(page.error() == connection::kLinkAddressInvalid, "a refused page gives the reply's sentence");
    return;
  }
  fuzz::accepted();
  fuzz::check(page->origin() == address->origin(), "the link page is on the company's origin");
  fuzz::check(page->pathname() == "/link" && page->query() == "code=" + std::string(user_code) && !page->has_fragment(),
              "the link page is the code's page");
  const auto reread = support::url::parse(offered);
  fuzz::check(reread && reread->href() == page->href(), "the link page is the offered page");
}

void check_device_name(std::string_view computer) {
  const std::string name = connection::device_link_name(computer);
  fuzz::check(name == "VelkorBot" || name.starts_with("VelkorBot · "), "the device name starts with the product");
  const auto scalars = support::unicode::decode_utf8(name);
  fuzz::check(scalars.has_value(), "the device name is UTF-8");
  fuzz::check(name == "VelkorBot" || scalars->size() <= 12 + 60, "the device name keeps at most sixty characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::by_first_byte(data, size, {check_started, check_token, check_link_page, check_device_name});
}

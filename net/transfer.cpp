#include "net/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "net/back_off.h"
#include "net/peer_check.h"

namespace kavrel {

namespace {

constexpr long stream_buffer_size = 256 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct curl_deleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct slist_deleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using curl_handle = std::unique_ptr<CURL, curl_deleter>;
using curl_list = std::unique_ptr<curl_slist, slist_deleter>;

// The request carries the caller's headers and, apart from Host (and Range
// and If-Range when resuming), no others: curl's own Accept and
// Accept-Encoding are left out unless the caller gives them. Bodies reach
// the receiver as they came, content encoding included: the encoding is
// undone, and checked complete, above this layer.
curl_list make_header_list(const header_list& headers, const try_request& request) {
  curl_slist* list = nullptr;
  bool has_accept = false, has_accept_encoding = false;
  for (const auto& [name, value] : headers) {
    const std::string key = lower(name);
    has_accept = has_accept || key == "accept";
    has_accept_encoding = has_accept_encoding || key == "accept-encoding";
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  if (!has_accept) list = curl_slist_append(list, "Accept:");
  if (!has_accept_encoding) list = curl_slist_append(list, "Accept-Encoding:");
  if (request.range_from > 0 && !request.if_range.empty())
    list = curl_slist_append(list, ("If-Range: " + request.if_range).c_str());
  return curl_list(list);
}

// Fewer than limits.slow_bytes in any limits.slow_period counts as a stall.
// The periods follow one another from the start of the try.
class speed_watch {
 public:
  explicit speed_watch(const transfer_limits& limits) : limits_(limits) {}

  // False once a whole period has gone by with too few bytes.
  bool keeps_up(std::uint64_t received) {
    const auto now = std::chrono::steady_clock::now();
    if (now - period_start_ < limits_.slow_period) return true;
    if (received - period_bytes_ < limits_.slow_bytes) return false;
    period_start_ = now;
    period_bytes_ = received;
    return true;
  }

 private:
  const transfer_limits& limits_;
  std::chrono::steady_clock::time_point period_start_ = std::chrono::steady_clock::now();
  std::uint64_t period_bytes_ = 0;
};

// State shared with the C callbacks of one try.
struct transfer {
  transfer(const transfer_limits& limits, try_receiver& receiver)
      : speed(limits), receiver(receiver) {}

  CURL* handle = nullptr;
  std::string error_buffer = std::string(CURL_ERROR_SIZE, '\0');
  std::exception_ptr failure;
  speed_watch speed;
  bool too_slow = false;
  try_receiver& receiver;
  response_headers headers;
  bool answered = false;
  try_verdict stop;
  std::optional<peer_check> peer;

  long status() const {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Tells the receiver of the answer once its status is known.
  void announce_answer() {
    if (answered) return;
    answered = true;
    stop = receiver.on_answer(status(), headers);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    state.headers.clear();  // a new answer (after a redirect or 100 Continue)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    state.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<transfer*>(user);
  try {
    state.announce_answer();
    if (!state.stop) state.stop = state.receiver.on_body(std::string_view(data, size * count));
    return state.stop ? CURL_WRITEFUNC_ERROR : size * count;
  } catch (...) {
    state.failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& state = *static_cast<transfer*>(user);
  if (state.speed.keeps_up(static_cast<std::uint64_t>(received))) return 0;
  state.too_slow = true;
  return 1;
}

// A time-out after the connection was made can only be the stall limit: no
// overall time limit is set.
bool stalled(CURLcode code, const transfer& state) {
  if (code != CURLE_OPERATION_TIMEDOUT) return false;
  curl_off_t connected = 0;
  curl_easy_getinfo(state.handle, CURLINFO_CONNECT_TIME_T, &connected);
  return connected > 0 ||
         std::string_view(state.error_buffer.c_str()).starts_with("Operation too slow");
}

// Something answered, but not in HTTP: curl takes bytes without a status
// line for HTTP/0.9, which it refuses.
bool not_http(CURLcode code, const transfer& state) {
  if (code == CURLE_WEIRD_SERVER_REPLY) return true;
  return code == CURLE_UNSUPPORTED_PROTOCOL &&
         std::string_view(state.error_buffer.c_str()).find("HTTP/0.9") != std::string_view::npos;
}

try_outcome outcome_of(CURLcode code, const transfer& state) {
  if (state.too_slow) return try_outcome::too_slow;
  if (stalled(code, state)) return try_outcome::stalled;
  if (not_http(code, state)) return try_outcome::not_http;
  switch (code) {
    case CURLE_OK:
      return try_outcome::answered;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return try_outcome::host_not_found;
    case CURLE_COULDNT_CONNECT:
      return try_outcome::connect_failed;
    case CURLE_OPERATION_TIMEDOUT:
      return try_outcome::connect_timed_out;
    case CURLE_PARTIAL_FILE:
      return try_outcome::short_body;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return try_outcome::broken;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return try_outcome::certificate;
    case CURLE_TOO_MANY_REDIRECTS:
      return try_outcome::redirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return try_outcome::refused_scheme;
    case CURLE_URL_MALFORMAT:
      return try_outcome::bad_address;
    case CURLE_BAD_CONTENT_ENCODING:
      return try_outcome::bad_encoding;
    default:
      return try_outcome::other;
  }
}

std::string describe(CURLcode code, const transfer& state, const transfer_limits& limits) {
  if (state.peer && !state.peer->refusal().empty()) return state.peer->refusal();
  if (state.too_slow)
    return "fewer than " + std::to_string(limits.slow_bytes) + " bytes received in " +
           std::to_string(limits.slow_period.count()) + " ms";
  if (stalled(code, state))
    return "no data received for " + std::to_string(limits.stall.count()) + " ms";
  if (not_http(code, state)) return "the server does not answer in HTTP";
  if (code == CURLE_UNSUPPORTED_PROTOCOL)
    return std::string("only http and https addresses are fetched (") + curl_easy_strerror(code) +
           ")";
  const char* detail = state.error_buffer.c_str();
  return *detail ? detail : curl_easy_strerror(code);
}

curl_handle open_request(const std::string& url, transfer& state, curl_slist* header_list,
                         const transfer_limits& limits) {
  init_curl_once();
  curl_handle handle(curl_easy_init());
  if (!handle) throw request_error(request_error::failure::other, url, "cannot start a transfer");
  CURL* h = handle.get();
  state.handle = h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.redirects);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // Below one byte per second for the whole stall time counts as stalled.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>((limits.stall.count() + 999) / 1000)));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state.error_buffer.data());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, stream_buffer_size);
  state.peer.emplace(h);
  return handle;
}

}  // namespace

void response_headers::add(std::string_view name, std::string_view value) {
  entries_.emplace_back(lower(name), std::string(value));
}

std::optional<std::string_view> response_headers::find(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [entry_name, value] : entries_)
    if (entry_name == key) return value;
  return std::nullopt;
}

void require_web_scheme(const std::string& url) {
  const std::string head = lower(std::string_view(url).substr(0, 8));
  if (head.starts_with("http://") || head.starts_with("https://")) return;
  throw request_error(request_error::failure::refused_scheme, url,
                      "only http and https addresses are fetched");
}

try_report run_try(const std::string& url, const header_list& headers,
                   const transfer_limits& limits, const try_request& request,
                   try_receiver& receiver) {
  const curl_list list = make_header_list(headers, request);
  transfer state(limits, receiver);
  const curl_handle handle = open_request(url, state, list.get(), limits);
  const std::string range = std::to_string(request.range_from) + "-";
  if (request.range_from > 0) curl_easy_setopt(handle.get(), CURLOPT_RANGE, range.c_str());

  CURLcode code = curl_easy_perform(handle.get());
  if (state.failure) std::rethrow_exception(state.failure);
  // The certificate check refused the server before the request was sent.
  if (code == CURLE_ABORTED_BY_CALLBACK && !state.peer->refusal().empty())
    code = CURLE_PEER_FAILED_VERIFICATION;
  if (code == CURLE_OK) {
    // An answer with an empty body never reached the write callback.
    state.announce_answer();
    if (!state.stop) state.stop = receiver.on_end();
  }
  const long status = state.status();
  std::optional<std::chrono::milliseconds> retry_after;
  if (const auto value = state.headers.find("retry-after"))
    retry_after = retry_after_wait(*value, std::chrono::system_clock::now());
  // Stopped by the receiver, not by the network.
  if (state.stop) return {{state.stop->outcome, status, retry_after}, state.stop->detail};
  const try_outcome outcome = outcome_of(code, state);
  if (outcome == try_outcome::answered)
    return {{outcome, status, retry_after}, answered_with(status)};
  return {{outcome, status, retry_after}, describe(code, state, limits)};
}

void with_retries(const std::string& url, const transfer_limits& limits,
                  const retry_listener& on_retry, too_many_requests rate,
                  const std::function<try_report(bool tries_left)>& one_try) {
  require_web_scheme(url);
  for (int number = 1;; ++number) {
    const bool tries_left = number < limits.attempts;
    const try_report report = one_try(tries_left);
    const retry_decision decision = retrycheck(report.end, tries_left, rate);
    if (decision.what == retry_decision::verdict::done) return;
    if (decision.what == retry_decision::verdict::give_up) {
      std::string detail = report.detail;
      if (decision.reason != retry_reason::none)
        detail += " (gave up after " + std::to_string(limits.attempts) + " tries)";
      throw request_error(decision.failure, url, detail, report.end.status);
    }
    const auto pause =
        retry_pause(limits.first_retry_pause, number, report.end, limits.longest_retry_after);
    if (on_retry)
      on_retry({decision.reason, url,
                request_message(url, report.detail, stage_of(decision.failure)), number,
                limits.attempts - 1, pause});
    limits.sleep(pause);
  }
}

try_verdict start_decoding(const response_headers& headers, std::optional<body_decoder>& decoder) {
  const auto named = headers.find("content-encoding");
  const auto encoding = body_decoder::named(named);
  if (!encoding)
    return try_stop{try_outcome::unknown_encoding,
                    "answered in an encoding that cannot be read: " + std::string(*named)};
  decoder.emplace(*encoding);
  return std::nullopt;
}

}  // namespace kavrel

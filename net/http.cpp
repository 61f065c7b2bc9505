#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "net/peer_check.h"

namespace kavrel {

namespace {

constexpr long max_redirects = 8;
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

void require_web_scheme(const std::string& url) {
  const std::string head = lower(std::string_view(url).substr(0, 8));
  if (head.starts_with("http://") || head.starts_with("https://")) return;
  throw request_error(request_error::failure::refused_scheme, url,
                      "only http and https addresses are fetched",
                      "refusing to fetch " + url + ": only http and https addresses are fetched");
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

// The request carries the caller's headers and, apart from Host, no others:
// curl's own Accept and Accept-Encoding are left out unless the caller gives
// them. (Decoding is switched on for every request; without this curl would
// announce encodings the caller did not ask for.)
curl_list make_header_list(const header_list& headers) {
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
  return curl_list(list);
}

// State shared with the C callbacks of one try.
struct transfer {
  CURL* handle = nullptr;
  std::string error_buffer = std::string(CURL_ERROR_SIZE, '\0');
  std::exception_ptr failure;
  // text mode
  std::string* text = nullptr;
  // stream mode
  stream_receiver* receiver = nullptr;
  bool tries_left = false;
  response_headers headers;
  bool answered = false;
  // The answer is one the retry policy will try again: it is not passed on.
  bool withheld = false;
  std::optional<peer_check> peer;
};

// Passes the answer on once its status is known, unless it is one that will
// be tried again, so that the receiver never sees a passing server error.
void announce_answer(transfer& state) {
  if (state.answered) return;
  state.answered = true;
  long status = 0;
  curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
  if (retrycheck({CURLE_OK, status}, state.tries_left).what == retry_decision::verdict::again) {
    state.withheld = true;
    return;
  }
  state.receiver->on_answer(status, state.headers);
}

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

size_t on_text(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<transfer*>(user);
  state.text->append(data, size * count);
  return size * count;
}

size_t on_stream(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<transfer*>(user);
  try {
    announce_answer(state);
    if (state.withheld) return CURL_WRITEFUNC_ERROR;  // no need to read a passing error
    curl_off_t wire = 0;
    curl_easy_getinfo(state.handle, CURLINFO_SIZE_DOWNLOAD_T, &wire);
    state.receiver->on_body(std::string_view(data, size * count), static_cast<std::uint64_t>(wire));
    return size * count;
  } catch (...) {
    state.failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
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

std::string describe(const try_end& end, const transfer& state, const transfer_limits& limits) {
  if (end.result == CURLE_OK) return "answered " + std::to_string(end.status);
  if (state.peer && !state.peer->refusal().empty()) return state.peer->refusal();
  if (end.stalled) return "no data received for " + std::to_string(limits.stall.count()) + " ms";
  if (end.result == CURLE_UNSUPPORTED_PROTOCOL)
    return std::string("only http and https addresses are fetched (") +
           curl_easy_strerror(end.result) + ")";
  const char* detail = state.error_buffer.c_str();
  return *detail ? detail : curl_easy_strerror(end.result);
}

curl_handle open_request(const std::string& url, transfer& state, curl_slist* header_list,
                         const transfer_limits& limits) {
  init_curl_once();
  curl_handle handle(curl_easy_init());
  if (!handle)
    throw request_error(request_error::failure::other, url, "cannot start a transfer",
                        "GET " + url + " failed: cannot start a transfer");
  CURL* h = handle.get();
  state.handle = h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // Below one byte per second for the whole stall time counts as stalled.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>((limits.stall.count() + 999) / 1000)));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state.error_buffer.data());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  state.peer.emplace(h);
  return handle;
}

// Runs the transfer of one try and says how it ended; an exception thrown by
// a callback goes on to the caller.
try_end perform(transfer& state) {
  CURLcode code = curl_easy_perform(state.handle);
  if (state.failure) std::rethrow_exception(state.failure);
  if (state.withheld) code = CURLE_OK;  // stopped by us, not by the network
  // The certificate check refused the server before the request was sent.
  if (code == CURLE_ABORTED_BY_CALLBACK && !state.peer->refusal().empty())
    code = CURLE_PEER_FAILED_VERIFICATION;
  long status = 0;
  curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &status);
  return {code, status, stalled(code, state)};
}

// Runs one_try(tries_left, transfer&) until retrycheck says done, pausing
// before each new try and telling on_retry first; throws request_error when
// it gives up.
template <typename Try>
void with_retries(const std::string& url, const transfer_limits& limits,
                  const retry_listener& on_retry, Try one_try) {
  require_web_scheme(url);
  for (int number = 1;; ++number) {
    const bool tries_left = number < request_attempts;
    transfer state;
    const try_end end = one_try(tries_left, state);
    const retry_decision decision = retrycheck(end, tries_left);
    if (decision.what == retry_decision::verdict::done) return;
    const std::string detail = describe(end, state, limits);
    if (decision.what == retry_decision::verdict::give_up) {
      std::string message = "GET " + url + " failed: " + detail;
      if (decision.reason != retry_reason::none)
        message += " (gave up after " + std::to_string(request_attempts) + " tries)";
      throw request_error(decision.failure, url, detail, message);
    }
    const auto pause = retry_sleep(limits.first_retry_pause, number);
    if (on_retry) {
      const std::string message =
          end.result == CURLE_OK ? url + " " + detail : "GET " + url + " failed: " + detail;
      on_retry({decision.reason, url, message, number, request_attempts - 1, pause});
    }
    limits.sleep(pause);
  }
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

std::string fetch_text(const std::string& url, const header_list& headers,
                       const transfer_limits& limits, const retry_listener& on_retry) {
  const curl_list list = make_header_list(headers);
  std::string body;
  with_retries(url, limits, on_retry, [&](bool, transfer& state) {
    body.clear();
    state.text = &body;
    const curl_handle handle = open_request(url, state, list.get(), limits);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, on_text);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &state);
    return perform(state);
  });
  return body;
}

void fetch_stream(const std::string& url, const header_list& headers, stream_receiver& receiver,
                  const transfer_limits& limits, const retry_listener& on_retry) {
  const curl_list list = make_header_list(headers);
  with_retries(url, limits, on_retry, [&](bool tries_left, transfer& state) {
    state.receiver = &receiver;
    state.tries_left = tries_left;
    const curl_handle handle = open_request(url, state, list.get(), limits);
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_stream);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, stream_buffer_size);
    const std::uint64_t resume_from = receiver.resume_offset();
    const std::string range = std::to_string(resume_from) + "-";
    if (resume_from > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    const try_end end = perform(state);
    // An answer with an empty body never reached the write callback.
    if (end.result == CURLE_OK) announce_answer(state);
    return end;
  });
}

}  // namespace kavrel

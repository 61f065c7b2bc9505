/*
 * Runs HTTP GET tries through libcurl on one session's multi handle and turns what libcurl signals
 * into calls on a try_receiver and, at the end, a try_report. running_tries::start builds a
 * transfer, which owns the libcurl handle and the try_state its C callbacks share. next_ended
 * drives the multi handle: on_header gathers headers and announces the answer, on_body passes
 * bytes on, and on_progress watches the speed. A callback ends a try by leaving its reason in
 * try_state and returning an error, so report_of looks there before it reads libcurl's code.
 * run_try is the same path for a single try.
 */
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
#include "net/speed_watch.h"
#include "net/web_session_handles.h"

namespace kavrel {

namespace {

// 262144 bytes, the receive buffer asked of libcurl for each transfer, so the memory used grows
// with the number of tries running at once.
constexpr long stream_buffer_size = 256 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because std::tolower is undefined for the negative values a
  // plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Line ends are cut only from the back, where header lines carry them. The "\r\n" that closes the
// headers becomes empty, which is how on_header knows it. The result points into the caller's
// text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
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
    // The caller's own Accept-Encoding gives way to the identity line added below: ranges and
    // totals must count bytes of the same, unencoded body.
    if (request.identity && key == "accept-encoding") continue;
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  // A name with nothing after the colon tells libcurl to leave out the header it would otherwise
  // send itself.
  if (!has_accept) list = curl_slist_append(list, "Accept:");
  if (request.identity)
    list = curl_slist_append(list, "Accept-Encoding: identity");
  else if (!has_accept_encoding)
    list = curl_slist_append(list, "Accept-Encoding:");
  // If-Range makes the range conditional: if the version has changed, the server sends the whole
  // body with 200 instead of a 206 part from another version.
  if (request.ranged() && !request.if_range.empty())
    list = curl_slist_append(list, ("If-Range: " + request.if_range).c_str());
  return curl_list(list);
}

// State shared with the C callbacks of one try.
struct try_state {
  try_state(const transfer_limits& limits, try_receiver& receiver)
      : speed(limits), receiver(receiver) {}

  CURL* handle = nullptr;
  // libcurl writes its message here and keeps the pointer, so the buffer must neither move nor go
  // before the handle. It starts as zeros, so it reads as empty when nothing was written.
  std::string error_buffer = std::string(CURL_ERROR_SIZE, '\0');
  // An exception thrown by the receiver inside a callback. It must not unwind through libcurl's C
  // code, so it is kept here and handed out by next_ended.
  std::exception_ptr failure;
  speed_watch speed;
  bool too_slow = false;
  bool paused = false;  // its receiver holds the body back
  try_receiver& receiver;
  response_headers headers;
  bool answered = false;
  // Why the receiver ended the try. Once set it outranks libcurl's own code, which tells only that
  // a callback failed.
  try_verdict stop;
  std::optional<peer_check> peer;

  long status() const {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Whether the headers just read are those of the answer itself, not of an
  // interim answer or a redirect that is followed.
  bool final_answer() const {
    // For a 302 with a Location followed by a 200, the 302 is passed over and the 200 counts. A
    // 304 without a Location is final, and so is a 404.
    const long code = status();
    if (code < 200) return false;
    return !(code >= 300 && code < 400 && headers.find("location"));
  }

  // Tells the receiver of the answer once its status is known.
  void announce_answer() {
    // Called from on_header, on_body and report_of, whichever comes first. The flag is set before
    // the call, so a receiver that throws is not told of the answer twice.
    if (answered) return;
    answered = true;
    stop = receiver.on_answer(status(), headers);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<try_state*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Without this, a Retry-After or Content-Length from a redirect would be taken for one of the
    // answer that follows it.
    state.headers.clear();  // a new answer (after a redirect or 100 Continue)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    state.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  } else if (trim(line).empty() && state.final_answer()) {
    // The receiver hears of the answer as soon as its headers are in, not
    // only with its first body byte, which a server may hold back.
    try {
      state.announce_answer();
      if (state.stop) return CURL_WRITEFUNC_ERROR;
    } catch (...) {
      state.failure = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // libcurl takes any other count than the one it handed over as a failure and ends the transfer.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<try_state*>(user);
  try {
    state.announce_answer();
    if (!state.stop) state.stop = state.receiver.on_body(std::string_view(data, size * count));
    if (state.stop && state.stop->outcome == try_outcome::held) {
      // Kept by libcurl and handed over again, whole, once resumed.
      state.stop.reset();
      state.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    return state.stop ? CURL_WRITEFUNC_ERROR : size * count;
  } catch (...) {
    state.failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& state = *static_cast<try_state*>(user);
  // The pause has its own bound, kept by whoever paused the try.
  if (state.paused) {
    // The watch starts again from the bytes received so far, so that time spent paused is not held
    // against the connection.
    state.speed.restart(static_cast<std::uint64_t>(received));
    return 0;
  }
  if (state.speed.keeps_up(static_cast<std::uint64_t>(received))) return 0;
  // A return other than 0 makes libcurl abort with the same code as other callback aborts. The
  // flag tells outcome_of and describe which one it was.
  state.too_slow = true;
  return 1;
}

// A time-out after the connection was made can only be the stall limit: no
// overall time limit is set.
bool stalled(CURLcode code, const try_state& state) {
  if (code != CURLE_OPERATION_TIMEDOUT) return false;
  curl_off_t connected = 0;
  curl_easy_getinfo(state.handle, CURLINFO_CONNECT_TIME_T, &connected);
  return connected > 0 ||
         std::string_view(state.error_buffer.c_str()).starts_with("Operation too slow");
}

// Something answered, but not in HTTP: curl takes bytes without a status
// line for HTTP/0.9, which it refuses.
bool not_http(CURLcode code, const try_state& state) {
  if (code == CURLE_WEIRD_SERVER_REPLY) return true;
  return code == CURLE_UNSUPPORTED_PROTOCOL &&
         std::string_view(state.error_buffer.c_str()).find("HTTP/0.9") != std::string_view::npos;
}

// The three checks come before the switch because their codes have a second meaning there: a
// time-out that is not a stall is a failed connect, and an unsupported protocol that is not
// HTTP/0.9 is a refused scheme.
try_outcome outcome_of(CURLcode code, const try_state& state) {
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

std::string describe(CURLcode code, const try_state& state, const transfer_limits& limits) {
  // The peer check's own words come first, since libcurl's text for that abort would not give the
  // reason.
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

curl_handle open_request(web_session& session, const std::string& url, try_state& state,
                         curl_slist* header_list, const transfer_limits& limits,
                         const try_request& request) {
  curl_handle handle(curl_easy_init());
  if (!handle) throw request_error(request_error::failure::other, url, "cannot start a transfer");
  CURL* h = handle.get();
  state.handle = h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // libcurl does not copy the list, so it must outlive the handle; the order of members in
  // transfer sees to that.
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
  // libcurl counts whole seconds, so the stall time is rounded up: 2500 ms gives (2500 + 999) /
  // 1000 = 3. At least 1 is set, because 0 would turn the limit off.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>((limits.stall.count() + 999) / 1000)));
  // Progress calls are off by default; without this on_progress would not run and no try would be
  // found too slow.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state.error_buffer.data());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, stream_buffer_size);
  session.curl().enlist(h);
  // Set after enlist, so that this choice of version is the last one made. Over HTTP/1.1 each
  // running range has a connection to itself, where HTTP/2 could put several on one.
  if (request.http1)
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // report_of reads the peer check without testing for it, so it must be in place before the
  // handle can run.
  state.peer.emplace(h);
  return handle;
}

// The report of a try that ended with `code`.
try_report report_of(CURLcode code, try_state& state, const transfer_limits& limits) {
  // The certificate check refused the server before the request was sent.
  if (code == CURLE_ABORTED_BY_CALLBACK && !state.peer->refusal().empty())
    code = CURLE_PEER_FAILED_VERIFICATION;
  if (code == CURLE_OK) {
    // An answer with an empty body never reached the write callback.
    state.announce_answer();
    // on_end is asked only when libcurl finished without error and the receiver has not stopped
    // already. It can still turn a complete transfer into a failure, such as a compressed page cut
    // short.
    if (!state.stop) state.stop = state.receiver.on_end();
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

}  // namespace

void response_headers::add(std::string_view name, std::string_view value) {
  entries_.emplace_back(lower(name), std::string(value));
}

std::optional<std::string_view> response_headers::find(std::string_view name) const {
  const std::string key = lower(name);
  // The first of several headers with the same name wins. The view points into the stored entry
  // and goes stale when the headers are cleared.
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

// One try on the session's multi handle, and all it needs while it runs.
struct running_tries::transfer {
  // The header lines and the address are copied, but limits and receiver are kept by reference and
  // must outlive the try.
  transfer(web_session& session, const std::string& url, const header_list& headers,
           const transfer_limits& limits, const try_request& request, try_receiver& receiver)
      : limits(limits),
        list(make_header_list(headers, request)),
        state(limits, receiver),
        handle(open_request(session, url, state, list.get(), limits, request)),
        multi(session.curl().multi) {
    if (request.ranged()) {
      // Both ends are inclusive: 1000 and 1999 give "1000-1999", which is 1000 bytes. Without
      // range_to it is "1000-", everything from there on.
      range = std::to_string(request.range_from) + "-" +
              (request.range_to ? std::to_string(*request.range_to) : "");
      curl_easy_setopt(handle.get(), CURLOPT_RANGE, range.c_str());
    }
    // The way back from a finished libcurl handle to its transfer, compared in next_ended.
    curl_easy_setopt(handle.get(), CURLOPT_PRIVATE, this);
    // When this throws, the destructor does not run, which is right: the handle was not added. The
    // members already built still free themselves.
    if (curl_multi_add_handle(multi, handle.get()) != CURLM_OK)
      throw request_error(request_error::failure::other, url, "cannot start a transfer");
  }
  // The handle must leave the multi handle before it is cleaned up, and the body of the destructor
  // runs before its members go.
  ~transfer() { curl_multi_remove_handle(multi, handle.get()); }
  transfer(const transfer&) = delete;
  transfer& operator=(const transfer&) = delete;

  const transfer_limits& limits;
  // The order of list, state and handle matters: the handle uses the other two, so it is built
  // after them and destroyed first.
  curl_list list;
  try_state state;
  curl_handle handle;
  CURLM* multi;
  std::string range;
};

running_tries::running_tries(web_session& session) : session_(session) {}

// Defined here, where transfer is a complete type, as destroying the owned transfers requires.
running_tries::~running_tries() = default;

running_tries::try_id running_tries::start(const std::string& url, const header_list& headers,
                                           const transfer_limits& limits,
                                           const try_request& request, try_receiver& receiver) {
  const try_id id = next_id_++;
  // If building the transfer throws, nothing is added to tries_; the number is just passed over.
  tries_.emplace(id, std::make_unique<transfer>(session_, url, headers, limits, request, receiver));
  return id;
}

void running_tries::cancel(try_id id) {
  // Destroying the transfer takes it off the multi handle, so its receiver hears nothing more and
  // next_ended does not report it. An unknown id does nothing.
  tries_.erase(id);
}

void running_tries::resume(try_id id) {
  if (const auto found = tries_.find(id); found != tries_.end()) {
    // Cleared first because curl_easy_pause may hand over the kept bytes before it returns. The
    // receiver may then pause again, and clearing afterwards would wipe that out.
    found->second->state.paused = false;
    curl_easy_pause(found->second->handle.get(), CURLPAUSE_CONT);
  }
}

// Returns one ended try per call; others that finished stay in libcurl's queue for the next call.
// Nothing is returned when no try is left, when `until` has passed or when the wait was
// interrupted. Transfers are driven before the time is checked, so even a past `until` gives them
// one turn.
std::optional<running_tries::ended> running_tries::next_ended(
    std::optional<std::chrono::steady_clock::time_point> until) {
  CURLM* multi = session_.curl().multi;
  while (!tries_.empty()) {
    int still_running = 0;
    curl_multi_perform(multi, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      const CURLcode code = message->data.result;
      const auto found = std::find_if(tries_.begin(), tries_.end(), [&](const auto& entry) {
        return entry.second.get() == owner;
      });
      if (found == tries_.end()) continue;
      // Taken out of the map but kept alive to the end of this scope, since report_of still needs
      // its handle and receiver.
      std::unique_ptr<transfer> done = std::move(found->second);
      const try_id id = found->first;
      tries_.erase(found);
      // A receiver that threw is not called again: report_of, which might call on_answer or
      // on_end, is passed by.
      if (done->state.failure)
        return ended{id, {{try_outcome::other, 0}, "stopped by its receiver"}, done->state.failure};
      return ended{id, report_of(code, done->state, done->limits)};
    }
    if (interrupted_) {
      interrupted_ = false;
      return std::nullopt;
    }
    int wait_ms = 1000;
    if (until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      // With 2500 ms left it waits at most 1000 and goes round again; with 300 left, at most 300.
      // Less than one millisecond counts as none left. Activity on a connection ends the wait
      // sooner.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), wait_ms));
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
  return std::nullopt;
}

try_report run_try(web_session& session, const std::string& url, const header_list& headers,
                   const transfer_limits& limits, const try_request& request,
                   try_receiver& receiver) {
  running_tries tries(session);
  tries.start(url, headers, limits, request, receiver);
  const auto done = tries.next_ended();
  // The receiver's exception goes on to the caller from here, outside libcurl's callbacks.
  if (done->failure) std::rethrow_exception(done->failure);
  return done->report;
}

try_verdict start_decoding(const response_headers& headers, std::optional<body_decoder>& decoder) {
  const auto named = headers.find("content-encoding");
  const auto encoding = body_decoder::named(named);
  if (!encoding)
    return try_stop{try_outcome::unknown_encoding,
                    "answered in an encoding that cannot be read: " + std::string(*named)};
  // Filled only for an encoding that can be read. text_receiver calls this from on_answer, before
  // any body, and its on_body then uses the decoder without a test.
  decoder.emplace(*encoding);
  return std::nullopt;
}

}  // namespace kavrel

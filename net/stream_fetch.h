#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/body_decoder.h"
#include "net/http.h"
#include "net/stream_answer.h"
#include "net/stream_clock.h"
#include "net/transfer.h"

namespace kavrel {

class stream_parts;

// One stream across its tries, with the whole contract of fetch_stream
// (net/http.h), as a receiver of events rather than a loop: it starts its
// tries on a try_runner it shares with other streams, hears of their
// ends from whoever drives them (running_streams), and waits a retry's
// pause as a time on the shared stream_clock, so that its pause stops no
// other stream. Its failures are thrown from its calls: request_error when
// it gives up, and whatever its sink threw.
class stream_fetch final : public try_receiver {
 public:
  // Every reference must outlive it.
  stream_fetch(const std::string& url, const header_list& headers, stream_sink& sink,
               const transfer_limits& limits, const retry_listener& on_retry,
               try_runner& tries, stream_clock& clock);
  ~stream_fetch() override;
  stream_fetch(const stream_fetch&) = delete;
  stream_fetch& operator=(const stream_fetch&) = delete;

  // Asks for the stream. Throws request_error for an address it never asks.
  void start();

  bool owns(try_runner::try_id id) const;
  // A try it owns ended; `failure`: what its receiver threw, thrown again here.
  void ended(try_runner::try_id id, const try_report& report, const std::exception_ptr& failure);
  // Does what is due now: a range to ask, a pause that is over.
  void advance();
  // When advance() has something to do without another event.
  std::optional<stream_clock::time_point> wake_at() const;
  // The retry pause it waits, while no time has been spent on it yet: the
  // whole pause told to its listener, to be taken as told.
  std::optional<std::chrono::milliseconds> untouched_pause() const {
    return pause_untouched_ ? std::optional(pause_) : std::nullopt;
  }
  // Time has been spent, waiting on the network or through the sleeper.
  void time_spent() { pause_untouched_ = false; }
  // Ends every try it has running.
  void cancel();

  // Set once the stream has ended: what arrived.
  std::optional<stream_outcome> outcome() const { return outcome_; }
  // The connections it holds, and the most it may hold now.
  std::size_t connections() const;
  void limit(int connections);

  try_verdict on_answer(long status, const response_headers& headers) override;
  try_verdict on_body(std::string_view bytes) override;
  try_verdict on_end() override;

 private:
  try_request next_request() const;
  void start_try();
  void try_done(const try_report& report);
  void parts_done(const try_report& report);
  try_verdict begin_body(std::uint64_t length, const response_headers& headers);
  try_verdict continue_body(std::uint64_t length, const response_headers& headers);

  const std::string& url_;
  const header_list& headers_;
  stream_sink& sink_;
  const transfer_limits& limits_;
  const retry_listener& on_retry_;
  try_runner& tries_;
  stream_clock& clock_;
  int number_ = 0;  // of the try running or last run, 1 for the first
  bool tries_left_ = false;
  bool begun_ = false;          // the sink has begun a body
  bool encoded_ = false;        // that body is content-encoded
  std::uint64_t total_ = 0;     // its announced length
  stream_version version_;      // of that body
  std::uint64_t received_ = 0;  // decoded bytes the sink holds
  std::uint64_t wire_ = 0;      // bytes of the body received, as counted in total_
  std::uint64_t asked_from_ = 0;
  bool starting_over_ = false;  // the next try asks for the whole body again
  bool started_over_ = false;   // once: the stream stays on one connection
  long refused_status_ = 0;
  std::optional<body_decoder> decoder_;
  try_runner::try_id first_ = 0;  // the try on one connection, while it runs
  std::unique_ptr<stream_parts> parts_;
  int limit_ = 0;  // 0: none set
  // Between tries: the next starts at pause_until_.
  std::optional<stream_clock::time_point> pause_until_;
  std::chrono::milliseconds pause_{0};
  bool pause_untouched_ = false;
  std::optional<stream_outcome> outcome_;
};

}  // namespace kavrel

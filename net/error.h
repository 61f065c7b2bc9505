#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kavrel {

// Every failure the program reports. The message (what()) is the whole
// English sentence, naming what failed and why; the types below keep the
// pieces apart as well, so that a caller can decide on the kind and word it
// for the user in its own language.
class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request that got no usable answer.
class request_error : public error {
 public:
  enum class failure {
    host_not_found,  // the host name did not resolve
    connect_failed,  // the connection was refused or could not be made
    timed_out,       // no connection within the connect time-out
    stalled,         // no data for the stall time-out
    certificate,     // the peer's certificate or the TLS handshake was not trusted
    no_length,       // a stream answered without a content-length
    bad_length,  // a content-length that is not a number, or a part other than the one asked for
    redirects,   // a redirect loop or too many redirects
    refused_scheme,  // an address other than http or https
    cut,             // the answer ended short or the connection broke during it
    other,
  };

  // address: the address that was asked for; detail: the reason in the
  // transfer library's or the program's own words; message: the full text.
  request_error(failure kind, std::string address, std::string detail, const std::string& message)
      : error(message), kind_(kind), address_(std::move(address)), detail_(std::move(detail)) {}

  failure kind() const { return kind_; }
  const std::string& address() const { return address_; }
  const std::string& detail() const { return detail_; }

 private:
  failure kind_;
  std::string address_;
  std::string detail_;
};

// A step on the file system that did not work.
class file_error : public error {
 public:
  enum class operation { create_folder, create_file, write_file };

  // The message reads "cannot <operation> <path>: <reason>".
  file_error(operation step, std::filesystem::path path, std::error_code code);

  operation step() const { return step_; }
  const std::filesystem::path& path() const { return path_; }
  std::error_code code() const { return code_; }

 private:
  operation step_;
  std::filesystem::path path_;
  std::error_code code_;
};

}  // namespace kavrel

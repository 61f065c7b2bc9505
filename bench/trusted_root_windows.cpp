/*
 * Reads a PEM file whole, decodes it to DER in memory and hands that to the system's certificate
 * store; a step that fails throws with the file's name.
 */
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/trusted_root.h"

namespace kavrel::bench {

void add_trusted_root(const std::filesystem::path& pem) {
  std::ifstream file(pem, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + pem.string());
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto failed = [&](const char* step) {
    return std::runtime_error(pem.string() + ": " + step + " failed with error " +
                              std::to_string(GetLastError()));
  };
  // The first certificate of the file, from its BEGIN line to its END line.
  DWORD size = 0;
  // With no buffer given, this call only reports the number of bytes needed.
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                            CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    throw failed("CryptStringToBinaryA");
  std::vector<BYTE> der(size);
  // Here size goes in as the buffer's capacity and comes back as the bytes written, the length
  // passed on below.
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                            CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
    throw failed("CryptStringToBinaryA");
  if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), size))
    throw failed("CertAddEncodedCertificateToSystemStoreW");
}

}  // namespace kavrel::bench

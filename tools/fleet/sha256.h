// SHA-256, for the hashes of the fleet page's inline style and script that
// its Content-Security-Policy names.
#pragma once

#include <array>
#include <cstdint>
#include <string>

std::array<uint8_t, 32> sha256(const std::string& data);
// The hash in base64, as a Content-Security-Policy source takes it.
std::string sha256_base64(const std::string& data);

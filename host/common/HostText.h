// How the host words results for people: HRESULTs with their texts.
#pragma once

#include <string>

#include "qv/base.h"

namespace quilvane::host {

// "0x80070490 (Element not found.)": the code and the platform's text without its line end.
std::string DescribeHresult(HRESULT hr);

// Why an image could not be decoded; an image past --max-image-pixels says so, with the limit.
std::string DecodeFailureText(HRESULT hr);

// A job failure's reason from the platform, with the option whose limit was hit named.
std::string NameLimitOption(const std::string& reason);

// Exit statuses of the command line contract.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNothingToDo = 3;

}  // namespace quilvane::host

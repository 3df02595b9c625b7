// How the host words results for people: HRESULTs with their texts.
#pragma once

#include <string>

#include "qv/base.h"

namespace quilvane::host {

// "0x80070490 (Element not found.)": the code and the platform's text without its line end.
std::string DescribeHresult(HRESULT hr);
std::string HexHresult(HRESULT hr);

// Exit statuses of the command line contract.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNothingToDo = 3;

}  // namespace quilvane::host

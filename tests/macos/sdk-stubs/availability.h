#pragma once

// The first macOS version of each interface: a call that the deployment target may lack fails the check.
#define STUB_MACOS(version) __attribute__ ((availability (macos, introduced = version)))

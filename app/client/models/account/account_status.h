#pragma once

/// Who uses this device, as the account store knows it.
enum class AccountStatus { Unknown, SignedOut, Guest, SignedIn };

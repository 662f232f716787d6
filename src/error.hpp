#pragma once

// The program-wide error set. Every fallible operation returns Result<T>;
// callers pass errors upward unchanged with TRY.

#include <cstdint>
#include <expected>
#include <string_view>

enum class Error : std::uint8_t {
    // The editor's own failures.
    OutOfRangeX,
    OutOfRangeY,
    NoFileInitialized,
    OutOfBounds,
    RowOutOfRange,
    NoPieceFound,
    UnknownCommand,
    OutOfRange,
    LineNotFound,
    NoOperator,
    NotATerminal,   // the window size cannot be read: standard output is no terminal
    WindowTooSmall, // the window has no text row or no room for the gutter
    NotRegularFile,   // a file to open or the swap file is a FIFO, device or socket
    SwapIsOpenedFile, // the swap file is the opened file under another name (a hard link)

    // The platform's failures.
    OutOfMemory,
    FileNotFound,
    AccessDenied,
    PermissionDenied,
    NotDir,
    IsDir,
    NameTooLong,
    SymLinkLoop,
    BadPathName,
    ProcessFdQuotaExceeded,
    SystemFdQuotaExceeded,
    SystemResources,
    NoDevice,
    DeviceBusy,
    FileBusy,
    FileTooBig,
    WouldBlock,
    NoSpaceLeft,
    DiskQuota,
    ReadOnlyFileSystem,
    InputOutput,
    Canceled,
    ConnectionResetByPeer,
    LockViolation,
    NotOpenForReading,
    SocketUnconnected,
    WriteFailed,
    ReadFailed,
    EndOfStream,
    Unexpected,
};

template <typename T = void>
using Result = std::expected<T, Error>;

// The error's name exactly as the user sees it ("FileNotFound").
[[nodiscard]] std::string_view error_name(Error error);

// The one table from a Linux error number to an error name.
[[nodiscard]] Error error_from_errno(int number);

[[nodiscard]] inline std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

// Evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value.
#define TRY(expr)                                                   \
    __extension__({                                                 \
        auto&& try_result_ = (expr);                                \
        if (!try_result_) return std::unexpected(try_result_.error()); \
        std::move(try_result_).value();                             \
    })

/*
 * Gives each Error the name the user sees and turns Linux error numbers into Error values. The
 * names array is indexed by the enumerator's value, so its entries must stay in the enum's order.
 * The errno table is searched from the top, and several numbers may share one Error.
 */
#include "error.hpp"

#include <array>
#include <cerrno>

namespace {

// Entry i names the enumerator whose value is i, so a new enumerator needs its name inserted at
// the same place. The size Unexpected + 1 gives one slot per enumerator.
constexpr std::array<std::string_view, static_cast<std::size_t>(Error::Unexpected) + 1> names = {
    "OutOfRangeX",
    "OutOfRangeY",
    "NoFileInitialized",
    "OutOfBounds",
    "RowOutOfRange",
    "NoPieceFound",
    "UnknownCommand",
    "OutOfRange",
    "LineNotFound",
    "NoOperator",
    "NotATerminal",
    "WindowTooSmall",
    "NotRegularFile",
    "SwapIsOpenedFile",
    "OutOfMemory",
    "FileNotFound",
    "AccessDenied",
    "PermissionDenied",
    "NotDir",
    "IsDir",
    "NameTooLong",
    "SymLinkLoop",
    "BadPathName",
    "ProcessFdQuotaExceeded",
    "SystemFdQuotaExceeded",
    "SystemResources",
    "NoDevice",
    "DeviceBusy",
    "FileBusy",
    "FileTooBig",
    "WouldBlock",
    "NoSpaceLeft",
    "DiskQuota",
    "ReadOnlyFileSystem",
    "InputOutput",
    "Canceled",
    "ConnectionResetByPeer",
    "LockViolation",
    "NotOpenForReading",
    "SocketUnconnected",
    "WriteFailed",
    "ReadFailed",
    "EndOfStream",
    "Unexpected",
};

struct ErrnoName {
    int number;
    Error error;
};

// Only platform errors appear here. EINVAL and EILSEQ both become BadPathName, and EFBIG and
// EOVERFLOW both become FileTooBig.
constexpr ErrnoName errno_table[] = {
    {ENOENT, Error::FileNotFound},
    {EACCES, Error::AccessDenied},
    {EPERM, Error::PermissionDenied},
    {ENOTDIR, Error::NotDir},
    {EISDIR, Error::IsDir},
    {ENAMETOOLONG, Error::NameTooLong},
    {ELOOP, Error::SymLinkLoop},
    {EINVAL, Error::BadPathName},
    {EILSEQ, Error::BadPathName},
    {EMFILE, Error::ProcessFdQuotaExceeded},
    {ENFILE, Error::SystemFdQuotaExceeded},
    {ENOMEM, Error::SystemResources},
    {ENOBUFS, Error::SystemResources},
    {ENXIO, Error::NoDevice},
    {ENODEV, Error::NoDevice},
    {EBUSY, Error::DeviceBusy},
    {ETXTBSY, Error::FileBusy},
    {EFBIG, Error::FileTooBig},
    {EOVERFLOW, Error::FileTooBig},
    {EAGAIN, Error::WouldBlock},
    {ENOSPC, Error::NoSpaceLeft},
    {EDQUOT, Error::DiskQuota},
    {EROFS, Error::ReadOnlyFileSystem},
    {EIO, Error::InputOutput},
    {ECANCELED, Error::Canceled},
    {ECONNRESET, Error::ConnectionResetByPeer},
    {ENOLCK, Error::LockViolation},
    {EBADF, Error::NotOpenForReading},
    {ENOTCONN, Error::SocketUnconnected},
};

} // namespace

std::string_view error_name(Error error)
{
    auto index = static_cast<std::size_t>(error);
    // A value cast into Error from outside the enumerators is named "Unexpected" instead of being
    // read past the array.
    return index < names.size() ? names[index] : "Unexpected";
}

Error error_from_errno(int number)
{
    for (auto const& entry : errno_table) {
        if (entry.number == number) return entry.error;
    }
    // Any number not in the table, such as EINTR, is reported as Unexpected.
    return Error::Unexpected;
}

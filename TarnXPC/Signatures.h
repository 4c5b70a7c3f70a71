/*
 * Declares, as constexpr data, each method's selector, argument kinds, whether it has a reply and
 * the reply's kinds, then each interface's name, adopted interfaces and method list.
 * optional<Kind::...> marks a value that may arrive as null, and parameters<...> lists kinds in
 * order. The selectors here carry one colon per argument plus one more when there is a reply. For
 * example, askPassWithPrompt has three arguments and a reply, giving four colons. An interface's
 * adopted array points at another interface's signature, so the adopted namespace must be written
 * earlier.
 */
#pragma once

#include "Platform/IPC/Wire/Methods.h"

// The names and kinds of every method of the interfaces in Protocols.h, without Qt: the one place where selectors
// and signatures are written. The Qt-side tables (Interfaces.cpp) take their selectors from here and are checked
// against these kinds when they are built from their C++ members; programs without Qt (the ssh wrapper) send and
// check their messages with them.
namespace tarn::xpc::signatures {

using ipc::Kind;
using ipc::wire::InterfaceSignature;
using ipc::wire::MethodSignature;
using ipc::wire::optional;
using ipc::wire::parameters;

namespace TarnHelperServiceProtocol {
// Without reply fields, hasReply and reply keep their defaults; method<> accepts such entries only
// for members with no trailing std::function, so those defaults must mean no reply and no kinds.
inline constexpr MethodSignature opensshDidLaunchWith{"opensshDidLaunchWith:", parameters<Kind::Endpoint>};
// parameters<> gives no kinds, so the message carries no values and the selector has no colon.
inline constexpr MethodSignature launchSSH{"launchSSH", parameters<>};
inline constexpr MethodSignature launchSFTP{"launchSFTP", parameters<>};
// Five colons: four arguments plus the completion. `true` marks the reply, whose FileHandle and
// String are what TermioCompletion receives. The two strings and the environment may each arrive
// as null.
inline constexpr MethodSignature launchTermioWithGridSize{
    "launchTermioWithGridSize:workingDirectory:customCommand:environ:completion:",
    parameters<Kind::WinSize, optional<Kind::String>, optional<Kind::String>, optional<Kind::StringMap>>, true,
    parameters<Kind::FileHandle, Kind::String>};
// Holds pointers to the constants above, so each must be declared before this array.
inline constexpr const MethodSignature *methods[] = {&opensshDidLaunchWith, &launchSSH, &launchSFTP,
                                                &launchTermioWithGridSize};
// {} means the interface adopts nothing.
inline constexpr InterfaceSignature interface{"TarnHelperServiceProtocol", {}, methods};
} // namespace TarnHelperServiceProtocol

namespace TarnHelperClientProtocol {
// The description argument has no label, hence the double colon: two colons for two arguments,
// then "result:" for the reply, whose one Bool is CheckVersionReply's value.
inline constexpr MethodSignature checkProtocolVersion{"checkProtocolVersion::result:",
                                                 parameters<Kind::Double, Kind::String>, true, parameters<Kind::Bool>};
inline constexpr const MethodSignature *methods[] = {&checkProtocolVersion};
inline constexpr InterfaceSignature interface{"TarnHelperClientProtocol", {}, methods};
} // namespace TarnHelperClientProtocol

namespace OpenSSHClientProtocol {
inline constexpr MethodSignature didFailToLaunchWithError{"didFailToLaunchWithError:", parameters<Kind::String>};
inline constexpr MethodSignature didLaunchWithEndpoint{"didLaunchWithEndpoint:", parameters<Kind::Endpoint>};
inline constexpr const MethodSignature *methods[] = {&didFailToLaunchWithError, &didLaunchWithEndpoint};
// Points at TarnHelperClientProtocol's signature, which is why that namespace comes before both
// client namespaces.
inline constexpr const InterfaceSignature *adopted[] = {&TarnHelperClientProtocol::interface};
inline constexpr InterfaceSignature interface{"OpenSSHClientProtocol", adopted, methods};
} // namespace OpenSSHClientProtocol

namespace TermioClientProtocol {
inline constexpr MethodSignature commandNotFound{"commandNotFound:", parameters<Kind::String>};
inline constexpr MethodSignature didFailToLaunch{"didFailToLaunch", parameters<>};
inline constexpr MethodSignature didChangeTitle{"didChangeTitle:", parameters<Kind::String>};
// Int32 matches the qint32 parameter of the C++ member.
inline constexpr MethodSignature didExitWithStatus{"didExitWithStatus:", parameters<Kind::Int32>};
inline constexpr const MethodSignature *methods[] = {&commandNotFound, &didFailToLaunch, &didChangeTitle,
                                                &didExitWithStatus};
inline constexpr const InterfaceSignature *adopted[] = {&TarnHelperClientProtocol::interface};
inline constexpr InterfaceSignature interface{"TermioClientProtocol", adopted, methods};
} // namespace TermioClientProtocol

namespace OpenSSHServiceProtocol {
// The three handles are optional, so a run may be given none of them; the argument list, grid size
// and environment are always present.
inline constexpr MethodSignature runWith{"runWith:fin:fout:ferr:gridSize:environ:",
                                    parameters<Kind::StringList, optional<Kind::FileHandle>,
                                               optional<Kind::FileHandle>, optional<Kind::FileHandle>, Kind::WinSize,
                                               Kind::StringMap>};
inline constexpr MethodSignature terminate{"terminate", parameters<>};
inline constexpr const MethodSignature *methods[] = {&runWith, &terminate};
inline constexpr InterfaceSignature interface{"OpenSSHServiceProtocol", {}, methods};
} // namespace OpenSSHServiceProtocol

namespace SSHServiceProtocol {
inline constexpr MethodSignature changeGridSize{"changeGridSize:", parameters<Kind::WinSize>};
inline constexpr const MethodSignature *methods[] = {&changeGridSize};
// Both service interfaces adopt this one, so runWith and terminate belong to them without being
// repeated in their method lists.
inline constexpr const InterfaceSignature *adopted[] = {&OpenSSHServiceProtocol::interface};
inline constexpr InterfaceSignature interface{"SSHServiceProtocol", adopted, methods};
} // namespace SSHServiceProtocol

namespace SFTPServiceProtocol {
// One colon for the bookmark bytes and one for the reply, which carries a single String.
inline constexpr MethodSignature holdLocalURLBookmark{"holdLocalURLBookmark:withReply:", parameters<Kind::Bytes>, true,
                                                 parameters<Kind::String>};
inline constexpr const MethodSignature *methods[] = {&holdLocalURLBookmark};
inline constexpr const InterfaceSignature *adopted[] = {&OpenSSHServiceProtocol::interface};
inline constexpr InterfaceSignature interface{"SFTPServiceProtocol", adopted, methods};
} // namespace SFTPServiceProtocol

namespace SSHResponding {
inline constexpr MethodSignature reportAuthenticating{"reportAuthenticating", parameters<>};
inline constexpr MethodSignature reportJumping{"reportJumping", parameters<>};
inline constexpr MethodSignature reportConnected{"reportConnected", parameters<>};
inline constexpr MethodSignature reportLogWithLevel{"reportLogWithLevel:content:",
                                                    parameters<Kind::Int64, Kind::String>};
inline constexpr MethodSignature reportHostWithHost{"reportHostWithHost:ip:", parameters<Kind::String, Kind::String>};
inline constexpr MethodSignature reportAuthMethod{"reportAuthMethod:", parameters<Kind::String>};
inline constexpr MethodSignature reportIdentity{"reportIdentity:", parameters<Kind::String>};
inline constexpr MethodSignature reportHostKey{"reportHostKey:", parameters<Kind::String>};
inline constexpr MethodSignature reportAlgorithm{"reportAlgorithm:", parameters<Kind::String>};
inline constexpr MethodSignature reportCipher{"reportCipher:ctos:", parameters<Kind::String, Kind::Bool>};
// The port is UInt16, so it spans 0 to 65535, matching quint16.
inline constexpr MethodSignature reportConnectInfoWithHost{"reportConnectInfoWithHost:port:user:",
                                                      parameters<Kind::String, Kind::UInt16, Kind::String>};
inline constexpr MethodSignature reportAttempt{"reportAttempt:", parameters<Kind::Int64>};
inline constexpr MethodSignature reportExit{"reportExit:", parameters<Kind::Int64>};
inline constexpr MethodSignature reportConnectTimeout{"reportConnectTimeout:", parameters<Kind::Int64>};
// Unlike runWith's, these three handles are not optional; each message carries all three.
inline constexpr MethodSignature proxyJump{"proxyJump:fin:fout:ferr:params:envs:",
                                      parameters<Kind::String, Kind::FileHandle, Kind::FileHandle, Kind::FileHandle,
                                                 Kind::StringList, Kind::StringMap>};
// The reply's first kind may be null, matching AskPassReply's std::optional<QByteArray>; the Bool
// follows it.
inline constexpr MethodSignature askPassWithPrompt{"askPassWithPrompt:echo:publicKey:withReply:",
                                              parameters<Kind::String, Kind::Bool, Kind::Bytes>, true,
                                              parameters<optional<Kind::Bytes>, Kind::Bool>};
// Sixteen entries, listed in the same order as the table built in Interfaces.cpp.
inline constexpr const MethodSignature *methods[] = {
    &reportAuthenticating, &reportJumping, &reportConnected,           &reportLogWithLevel, &reportHostWithHost,
    &reportAuthMethod,     &reportIdentity, &reportHostKey,            &reportAlgorithm,    &reportCipher,
    &reportConnectInfoWithHost, &reportAttempt, &reportExit,           &proxyJump,          &askPassWithPrompt,
    &reportConnectTimeout,
};
// Adopts nothing, so every method a conforming object answers is listed in this array.
inline constexpr InterfaceSignature interface{"SSHResponding", {}, methods};
} // namespace SSHResponding

namespace SFTPResponding {
// These three match SSHResponding's selectors and kinds exactly, so a message with one of them has
// the same shape under either table.
inline constexpr MethodSignature reportConnected{"reportConnected", parameters<>};
inline constexpr MethodSignature reportExit{"reportExit:", parameters<Kind::Int64>};
inline constexpr MethodSignature reportLogWithLevel{"reportLogWithLevel:content:",
                                                    parameters<Kind::Int64, Kind::String>};
// Five required values; none of the handles is optional.
inline constexpr MethodSignature connectHostWithFin{"connectHostWithFin:fout:ferr:args:envs:",
                                               parameters<Kind::FileHandle, Kind::FileHandle, Kind::FileHandle,
                                                          Kind::StringList, Kind::StringMap>};
inline constexpr MethodSignature reportInitializeWithFilePath{"reportInitializeWithFilePath:type:",
                                                         parameters<Kind::String, Kind::Int64>};
inline constexpr MethodSignature reportFinalizeWithCommand{"reportFinalizeWithCommand:result:",
                                                      parameters<Kind::Int64, Kind::Bool>};
// UInt64 is the only unsigned 64-bit kind in these signatures.
inline constexpr MethodSignature reportIncreaseWithTotalSize{"reportIncreaseWithTotalSize:", parameters<Kind::UInt64>};
inline constexpr MethodSignature reportStartProgressWithFilePath{"reportStartProgressWithFilePath:totalSize:offset:",
                                                            parameters<Kind::String, Kind::Int64, Kind::Int64>};
// Two Int64 values, transferred then throughput, in the order of the C++ member.
inline constexpr MethodSignature reportUpdateProgressWithTransferred{"reportUpdateProgressWithTransferred:throughput:",
                                                                parameters<Kind::Int64, Kind::Int64>};
inline constexpr MethodSignature reportStopProgress{"reportStopProgress", parameters<>};
// Ten entries, matching the order of SFTPResponding's table in Interfaces.cpp.
inline constexpr const MethodSignature *methods[] = {
    &reportConnected,          &reportExit,         &reportLogWithLevel,
    &connectHostWithFin,       &reportInitializeWithFilePath, &reportFinalizeWithCommand,
    &reportIncreaseWithTotalSize, &reportStartProgressWithFilePath, &reportUpdateProgressWithTransferred,
    &reportStopProgress,
};
// Adopts nothing, even though it shares three selectors with SSHResponding.
inline constexpr InterfaceSignature interface{"SFTPResponding", {}, methods};
} // namespace SFTPResponding

} // namespace tarn::xpc::signatures

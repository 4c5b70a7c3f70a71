#pragma once

#include "Platform/IPC/Wire/Methods.h"

// The names and kinds of every method of the interfaces in Protocols.h, without Qt: the one place where selectors
// and signatures are written. The Qt-side tables (Interfaces.cpp) take their selectors from here and are checked
// against these kinds when they are built from their C++ members; programs without Qt (the ssh wrapper) send and
// check their messages with them.
namespace tarn::xpc::signatures {

using ipc::Kind;
using ipc::wire::InterfaceSpec;
using ipc::wire::MethodSpec;
using ipc::wire::optional;
using ipc::wire::parameters;

namespace TarnHelperServiceProtocol {
inline constexpr MethodSpec opensshDidLaunchWith{"opensshDidLaunchWith:", parameters<Kind::Endpoint>};
inline constexpr MethodSpec launchSSH{"launchSSH", parameters<>};
inline constexpr MethodSpec launchSFTP{"launchSFTP", parameters<>};
inline constexpr MethodSpec launchTermioWithGridSize{
    "launchTermioWithGridSize:workingDirectory:customCommand:environ:completion:",
    parameters<Kind::WinSize, optional<Kind::String>, optional<Kind::String>, optional<Kind::StringMap>>, true,
    parameters<Kind::FileHandle, Kind::String>};
inline constexpr const MethodSpec *methods[] = {&opensshDidLaunchWith, &launchSSH, &launchSFTP,
                                                &launchTermioWithGridSize};
inline constexpr InterfaceSpec interface{"TarnHelperServiceProtocol", {}, methods};
} // namespace TarnHelperServiceProtocol

namespace TarnHelperClientProtocol {
inline constexpr MethodSpec checkProtocolVersion{"checkProtocolVersion::result:",
                                                 parameters<Kind::Double, Kind::String>, true, parameters<Kind::Bool>};
inline constexpr const MethodSpec *methods[] = {&checkProtocolVersion};
inline constexpr InterfaceSpec interface{"TarnHelperClientProtocol", {}, methods};
} // namespace TarnHelperClientProtocol

namespace OpenSSHClientProtocol {
inline constexpr MethodSpec didFailToLaunchWithError{"didFailToLaunchWithError:", parameters<Kind::String>};
inline constexpr MethodSpec didLaunchWithEndpoint{"didLaunchWithEndpoint:", parameters<Kind::Endpoint>};
inline constexpr const MethodSpec *methods[] = {&didFailToLaunchWithError, &didLaunchWithEndpoint};
inline constexpr const InterfaceSpec *adopted[] = {&TarnHelperClientProtocol::interface};
inline constexpr InterfaceSpec interface{"OpenSSHClientProtocol", adopted, methods};
} // namespace OpenSSHClientProtocol

namespace TermioClientProtocol {
inline constexpr MethodSpec commandNotFound{"commandNotFound:", parameters<Kind::String>};
inline constexpr MethodSpec didFailToLaunch{"didFailToLaunch", parameters<>};
inline constexpr MethodSpec didChangeTitle{"didChangeTitle:", parameters<Kind::String>};
inline constexpr MethodSpec didExitWithStatus{"didExitWithStatus:", parameters<Kind::Int32>};
inline constexpr const MethodSpec *methods[] = {&commandNotFound, &didFailToLaunch, &didChangeTitle,
                                                &didExitWithStatus};
inline constexpr const InterfaceSpec *adopted[] = {&TarnHelperClientProtocol::interface};
inline constexpr InterfaceSpec interface{"TermioClientProtocol", adopted, methods};
} // namespace TermioClientProtocol

namespace OpenSSHServiceProtocol {
inline constexpr MethodSpec runWith{"runWith:fin:fout:ferr:gridSize:environ:",
                                    parameters<Kind::StringList, optional<Kind::FileHandle>,
                                               optional<Kind::FileHandle>, optional<Kind::FileHandle>, Kind::WinSize,
                                               Kind::StringMap>};
inline constexpr MethodSpec terminate{"terminate", parameters<>};
inline constexpr const MethodSpec *methods[] = {&runWith, &terminate};
inline constexpr InterfaceSpec interface{"OpenSSHServiceProtocol", {}, methods};
} // namespace OpenSSHServiceProtocol

namespace SSHServiceProtocol {
inline constexpr MethodSpec changeGridSize{"changeGridSize:", parameters<Kind::WinSize>};
inline constexpr const MethodSpec *methods[] = {&changeGridSize};
inline constexpr const InterfaceSpec *adopted[] = {&OpenSSHServiceProtocol::interface};
inline constexpr InterfaceSpec interface{"SSHServiceProtocol", adopted, methods};
} // namespace SSHServiceProtocol

namespace SFTPServiceProtocol {
inline constexpr MethodSpec holdLocalURLBookmark{"holdLocalURLBookmark:withReply:", parameters<Kind::Bytes>, true,
                                                 parameters<Kind::String>};
inline constexpr const MethodSpec *methods[] = {&holdLocalURLBookmark};
inline constexpr const InterfaceSpec *adopted[] = {&OpenSSHServiceProtocol::interface};
inline constexpr InterfaceSpec interface{"SFTPServiceProtocol", adopted, methods};
} // namespace SFTPServiceProtocol

namespace SSHResponding {
inline constexpr MethodSpec reportAuthenticating{"reportAuthenticating", parameters<>};
inline constexpr MethodSpec reportJumping{"reportJumping", parameters<>};
inline constexpr MethodSpec reportConnected{"reportConnected", parameters<>};
inline constexpr MethodSpec reportLogWithLevel{"reportLogWithLevel:content:", parameters<Kind::Int64, Kind::String>};
inline constexpr MethodSpec reportHostWithHost{"reportHostWithHost:ip:", parameters<Kind::String, Kind::String>};
inline constexpr MethodSpec reportAuthMethod{"reportAuthMethod:", parameters<Kind::String>};
inline constexpr MethodSpec reportIdentity{"reportIdentity:", parameters<Kind::String>};
inline constexpr MethodSpec reportHostKey{"reportHostKey:", parameters<Kind::String>};
inline constexpr MethodSpec reportAlgorithm{"reportAlgorithm:", parameters<Kind::String>};
inline constexpr MethodSpec reportCipher{"reportCipher:ctos:", parameters<Kind::String, Kind::Bool>};
inline constexpr MethodSpec reportConnectInfoWithHost{"reportConnectInfoWithHost:port:user:",
                                                      parameters<Kind::String, Kind::UInt16, Kind::String>};
inline constexpr MethodSpec reportAttempt{"reportAttempt:", parameters<Kind::Int64>};
inline constexpr MethodSpec reportExit{"reportExit:", parameters<Kind::Int64>};
inline constexpr MethodSpec proxyJump{"proxyJump:fin:fout:ferr:params:envs:",
                                      parameters<Kind::String, Kind::FileHandle, Kind::FileHandle, Kind::FileHandle,
                                                 Kind::StringList, Kind::StringMap>};
inline constexpr MethodSpec askPassWithPrompt{"askPassWithPrompt:echo:publicKey:withReply:",
                                              parameters<Kind::String, Kind::Bool, Kind::Bytes>, true,
                                              parameters<optional<Kind::Bytes>, Kind::Bool>};
inline constexpr const MethodSpec *methods[] = {
    &reportAuthenticating, &reportJumping, &reportConnected,           &reportLogWithLevel, &reportHostWithHost,
    &reportAuthMethod,     &reportIdentity, &reportHostKey,            &reportAlgorithm,    &reportCipher,
    &reportConnectInfoWithHost, &reportAttempt, &reportExit,           &proxyJump,          &askPassWithPrompt,
};
inline constexpr InterfaceSpec interface{"SSHResponding", {}, methods};
} // namespace SSHResponding

namespace SFTPResponding {
inline constexpr MethodSpec reportConnected{"reportConnected", parameters<>};
inline constexpr MethodSpec reportExit{"reportExit:", parameters<Kind::Int64>};
inline constexpr MethodSpec reportLogWithLevel{"reportLogWithLevel:content:", parameters<Kind::Int64, Kind::String>};
inline constexpr MethodSpec connectHostWithFin{"connectHostWithFin:fout:ferr:args:envs:",
                                               parameters<Kind::FileHandle, Kind::FileHandle, Kind::FileHandle,
                                                          Kind::StringList, Kind::StringMap>};
inline constexpr MethodSpec reportInitializeWithFilePath{"reportInitializeWithFilePath:type:",
                                                         parameters<Kind::String, Kind::Int64>};
inline constexpr MethodSpec reportFinalizeWithCommand{"reportFinalizeWithCommand:result:",
                                                      parameters<Kind::Int64, Kind::Bool>};
inline constexpr MethodSpec reportIncreaseWithTotalSize{"reportIncreaseWithTotalSize:", parameters<Kind::UInt64>};
inline constexpr MethodSpec reportStartProgressWithFilePath{"reportStartProgressWithFilePath:totalSize:offset:",
                                                            parameters<Kind::String, Kind::Int64, Kind::Int64>};
inline constexpr MethodSpec reportUpdateProgressWithTransferred{"reportUpdateProgressWithTransferred:throughput:",
                                                                parameters<Kind::Int64, Kind::Int64>};
inline constexpr MethodSpec reportStopProgress{"reportStopProgress", parameters<>};
inline constexpr const MethodSpec *methods[] = {
    &reportConnected,          &reportExit,         &reportLogWithLevel,
    &connectHostWithFin,       &reportInitializeWithFilePath, &reportFinalizeWithCommand,
    &reportIncreaseWithTotalSize, &reportStartProgressWithFilePath, &reportUpdateProgressWithTransferred,
    &reportStopProgress,
};
inline constexpr InterfaceSpec interface{"SFTPResponding", {}, methods};
} // namespace SFTPResponding

} // namespace tarn::xpc::signatures

#pragma once

#include <string>

// Why an FTP operation failed, in a few words of Chinese for the user: the
// common causes by name, the server's own reply line when none fits.
namespace lumora::ftp {

struct FtpFailure {
    // libcurl's result code (a CURLcode); 0 when libcurl was not asked at all.
    int curlCode = 0;
    // The server's last refusal ("530 Login incorrect."), UTF-8; empty if none.
    std::string reply;
    // A logged-in session was lost with this failure.
    bool connectionLost = false;
};

// Short reasons the mapping gives; tests and windows compare against them.
inline constexpr const char* kReasonLogin = "用户名或密码错误";
inline constexpr const char* kReasonUnknownHost = "找不到主机";
inline constexpr const char* kReasonRefused = "连接被拒绝";
inline constexpr const char* kReasonTimeout = "连接超时";
inline constexpr const char* kReasonTlsRequired = "服务器要求加密连接";
// TLS was required (ftpes://, or a host that spoke it before) and refused: on a
// shared network someone in between may be stripping it.
inline constexpr const char* kReasonTlsRefused = "加密连接被拒绝,连接可能受到攻击";
// AUTH TLS was taken, then PROT P refused: the records would travel in clear.
inline constexpr const char* kReasonDataInClear = "服务器拒绝加密数据传送";
inline constexpr const char* kReasonCertificate = "服务器证书无法验证";
inline constexpr const char* kReasonCertificateChanged = "服务器证书已改变";
inline constexpr const char* kReasonTls = "加密连接失败";
inline constexpr const char* kReasonLost = "连接已断开";
inline constexpr const char* kReasonFull = "空间已满";
inline constexpr const char* kReasonNoSuchFile = "服务器上没有这个文件或文件夹";
inline constexpr const char* kReasonDenied = "服务器拒绝了这个操作";
inline constexpr const char* kReasonLocalWrite = "无法写入本地文件";
inline constexpr const char* kReasonLocalRead = "无法读取本地文件";
inline constexpr const char* kReasonBadHost = "主机地址无效";
inline constexpr const char* kReasonStopped = "已取消";
inline constexpr const char* kReasonDataConnection = "无法建立数据连接";

// The reason for a failure. A server line that the mapping does not explain
// comes back as "服务器回答: <line>"; with neither a mapping nor a line, libcurl's
// own words.
std::string ftpReason(const FtpFailure& failure);

} // namespace lumora::ftp

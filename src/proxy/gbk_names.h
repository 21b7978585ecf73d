// Element names of the proxy messages: Chinese words in GBK, as byte strings.
#pragma once

namespace skp {

namespace gbk {

// Identify and Exchange look for this element before they check the verification value; when it is
// present, its text becomes the returned error number and the answer is not verified.
inline constexpr const char kErr[] = "\xB4\xED\xCE\xF3";  // 错误
// GBK takes two bytes for each Chinese character, so three characters are six bytes here. Request
// sizes are checked in bytes, not characters.
inline constexpr const char kDiskNo[] = "\xC5\xCC\xB1\xE0\xBA\xC5";  // 盘编号
inline constexpr const char kRandom[] = "\xCB\xE6\xBB\xFA\xCA\xFD";  // 随机数
// Begins with the bytes of kRandom, so a search for that bare name would hit this element too; the
// closing '>' of the tag tells them apart.
inline constexpr const char kEncRandom[] = "\xCB\xE6\xBB\xFA\xCA\xFD\xBC\xD3\xC3\xDC\xBD\xE1\xB9\xFB";  // 随机数加密结果
inline constexpr const char kAuthType[] = "\xC8\xCF\xD6\xA4\xC0\xE0\xD0\xCD";  // 认证类型
inline constexpr const char kKeyType[] = "\xC3\xDC\xD4\xBF\xC0\xE0\xD0\xCD";  // 密钥类型
// Sixteen bytes, sent in both the opening and the closing tag. AppendLine adds seven for brackets,
// slash and line end, so this element takes 39 bytes plus its value from the request's capacity.
inline constexpr const char kProcFactor[] = "\xB9\xFD\xB3\xCC\xC3\xDC\xD4\xBF\xB7\xD6\xC9\xA2\xD2\xF2\xD7\xD3";  // 过程密钥分散因子
// Also the tail of kProcFactor: here it is the opening '<' that separates the two names.
inline constexpr const char kFactor[] = "\xB7\xD6\xC9\xA2\xD2\xF2\xD7\xD3";  // 分散因子
inline constexpr const char kData[] = "\xCA\xFD\xBE\xDD";  // 数据
inline constexpr const char kKeyId[] = "\xC3\xDC\xD4\xBF\xB1\xEA\xCA\xB6";  // 密钥标识
inline constexpr const char kCmdHeader[] = "\xC3\xFC\xC1\xEE\xCD\xB7";  // 命令头
inline constexpr const char kSystemId[] = "\xCF\xB5\xCD\xB3\xB1\xEA\xCA\xB6";  // 系统标识
// The bytes are escaped so that the encoding of the source file and the compiler's character set
// cannot change what is sent; a literal typed in Chinese would depend on both.
inline constexpr const char kUserName[] = "\xD3\xC3\xBB\xA7\xC3\xFB";  // 用户名
inline constexpr const char kIssueDate[] = "\xBF\xAA\xC6\xB1\xC8\xD5\xC6\xDA";  // 开票日期
inline constexpr const char kAppType[] = "\xD3\xA6\xD3\xC3\xC0\xE0\xD0\xCD";  // 应用类型
// A \x escape swallows all hexadecimal digits that follow it. If a name ever needs a plain digit
// or a letter from A to F after an escape, the literal must be split there.
inline constexpr const char kTaxpayerNo[] = "\xC4\xC9\xCB\xB0\xC8\xCB\xCA\xB6\xB1\xF0\xBA\xC5";  // 纳税人识别号
inline constexpr const char kTaxOrgCode[] = "\xCB\xB0\xCE\xF1\xBB\xFA\xB9\xB9\xB4\xFA\xC2\xEB";  // 税务机构代码
inline constexpr const char kTaxOrg[] = "\xCB\xB0\xCE\xF1\xBB\xFA\xB9\xD8";  // 税务机关
inline constexpr const char kVersionFlag[] = "\xB0\xE6\xB1\xBE\xB1\xEA\xCA\xB6";  // 版本标识
inline constexpr const char kComponentVer[] = "\xBF\xD8\xBC\xFE\xB0\xE6\xB1\xBE";  // 控件版本
inline constexpr const char kTaxCode[] = "\xCB\xB0\xBF\xD8\xC2\xEB";  // 税控码
inline constexpr const char kInvoicePlain[] = "\xB7\xA2\xC6\xB1\xC3\xF7\xCE\xC4";  // 发票明文
inline constexpr const char kClockFactor[] = "\xCA\xB1\xD6\xD3\xD0\xA3\xD7\xBC\xD2\xF2\xD7\xD3";  // 时钟校准因子
inline constexpr const char kDiskState[] = "\xC5\xCC\xD7\xB4\xCC\xAC";  // 盘状态
// The last four bytes of kDiskState, but an element name of its own.
inline constexpr const char kState[] = "\xD7\xB4\xCC\xAC";  // 状态
inline constexpr const char kCmdWord[] = "\xC3\xFC\xC1\xEE\xD7\xD6";  // 命令字
inline constexpr const char kOpType[] = "\xB2\xD9\xD7\xF7\xC0\xE0\xD0\xCD";  // 操作类型
inline constexpr const char kInvoKinds[] = "\xBF\xAA\xC6\xB1\xD6\xD6\xC0\xE0";  // 开票种类
inline constexpr const char kCompType[] = "\xC6\xF3\xD2\xB5\xC0\xE0\xD0\xCD";  // 企业类型
// Lacks the middle character of kDiskNo; the two are different element names and cannot stand in
// for each other.
inline constexpr const char kDiskNoShort[] = "\xC5\xCC\xBA\xC5";  // 盘号
inline constexpr const char kTransDiskNo[] = "\xB4\xAB\xCA\xE4\xC5\xCC\xB1\xE0\xBA\xC5";  // 传输盘编号
inline constexpr const char kTaxDiskNo[] = "\xCB\xB0\xBF\xD8\xC5\xCC\xB1\xE0\xBA\xC5";  // 税控盘编号

// The bytes of kReqInternalAuth followed by those of kResult. kDataEncResult, kDataDecResult and
// kDisperseResult extend their request names in the same way, so a change to one name may concern
// its partner.
inline constexpr const char kInternalAuthResult[] = "\xC4\xDA\xB2\xBF\xC8\xCF\xD6\xA4\xBD\xE1\xB9\xFB";  // 内部认证结果
inline constexpr const char kDataEncResult[] = "\xCA\xFD\xBE\xDD\xBC\xD3\xC3\xDC\xBD\xE1\xB9\xFB";  // 数据加密结果
inline constexpr const char kDataDecResult[] = "\xCA\xFD\xBE\xDD\xBD\xE2\xC3\xDC\xBD\xE1\xB9\xFB";  // 数据解密结果
inline constexpr const char kKeyCipher[] = "\xC3\xDC\xD4\xBF\xC3\xDC\xCE\xC4";  // 密钥密文
inline constexpr const char kAuthResult[] = "\xC8\xCF\xD6\xA4\xBD\xE1\xB9\xFB";  // 认证结果
inline constexpr const char kDisperseResult[] = "\xC3\xDC\xD4\xBF\xB7\xD6\xC9\xA2\xBD\xE1\xB9\xFB";  // 密钥分散结果
inline constexpr const char kResult[] = "\xBD\xE1\xB9\xFB";  // 结果
inline constexpr const char kCheckCode[] = "\xD1\xE9\xD6\xA4\xC2\xEB";  // 验证码
inline constexpr const char kOpResult[] = "\xB2\xD9\xD7\xF7\xBD\xE1\xB9\xFB";  // 操作结果
// Plain ASCII, which has the same bytes in GBK.
inline constexpr const char kMac[] = "MAC";

// Request elements.
inline constexpr const char kReqGetAuthRandom[] = "\xC7\xEB\xC7\xF3\xC4\xDA\xB2\xBF\xC8\xCF\xD6\xA4";  // 请求内部认证
// Also the tail of kReqGetAuthRandom, which puts two more characters in front.
inline constexpr const char kReqInternalAuth[] = "\xC4\xDA\xB2\xBF\xC8\xCF\xD6\xA4";  // 内部认证
inline constexpr const char kReqExternalAuth[] = "\xCD\xE2\xB2\xBF\xC8\xCF\xD6\xA4";  // 外部认证
inline constexpr const char kReqSafeCommand[] = "\xB0\xB2\xC8\xAB\xC3\xFC\xC1\xEE";  // 安全命令
inline constexpr const char kReqEncrypt[] = "\xCA\xFD\xBE\xDD\xBC\xD3\xC3\xDC";  // 数据加密
inline constexpr const char kReqDecrypt[] = "\xCA\xFD\xBE\xDD\xBD\xE2\xC3\xDC";  // 数据解密
inline constexpr const char kReqUpdateKey[] = "\xB8\xFC\xD0\xC2\xC3\xDC\xD4\xBF";  // 更新密钥
inline constexpr const char kReqVerifyLong[] = "\xB3\xA4\xC2\xEB\xC9\xA8\xC3\xE8\xC8\xCF\xD6\xA4";  // 长码扫描认证
// Differs from kReqVerifyLong in the first character alone, so a mix-up is easy to overlook in the
// bytes.
inline constexpr const char kReqVerifyShort[] = "\xB6\xCC\xC2\xEB\xC9\xA8\xC3\xE8\xC8\xCF\xD6\xA4";  // 短码扫描认证
inline constexpr const char kReqDisperse[] = "\xC3\xDC\xD4\xBF\xB7\xD6\xC9\xA2";  // 密钥分散
inline constexpr const char kReqQueryState[] = "\xC8\xA1\xC5\xCC\xD7\xB4\xCC\xAC";  // 取盘状态
inline constexpr const char kReqChangeState[] = "\xD7\xB4\xCC\xAC\xB8\xC4\xB1\xE4";  // 状态改变
// Ends with the whole of kReqChangeState; the three characters in front make it a separate
// request.
inline constexpr const char kReqChangeJsp[] = "\xBD\xF0\xCB\xB0\xC5\xCC\xD7\xB4\xCC\xAC\xB8\xC4\xB1\xE4";  // 金税盘状态改变
inline constexpr const char kReqModuleSafe[] = "\xC4\xA3\xBF\xE9\xB0\xB2\xC8\xAB\xC3\xFC\xC1\xEE";  // 模块安全命令
inline constexpr const char kReqLoadKey[] = "\xC3\xDC\xD4\xBF\xD7\xB0\xD4\xD8";  // 密钥装载
inline constexpr const char kReqUpdateInvoType[] = "\xB8\xFC\xD0\xC2\xBF\xAA\xC6\xB1\xC0\xE0\xD0\xCD";  // 更新开票类型
inline constexpr const char kReqRegCompType[] = "\xD7\xA2\xB2\xE1\xC6\xF3\xD2\xB5\xC0\xE0\xD0\xCD";  // 注册企业类型

// Identification.
inline constexpr const char kClientIdentify[] = "CLIENTIDENTIFY";
inline constexpr const char kClientIp[] = "CLIENTIP";
// Identify sends 32 hexadecimal characters here, the same ones it keeps for the verification
// values.
inline constexpr const char kClientRand[] = "CLIENTRAND";
// Read from the answer to the identification; Identify accepts at most 63 hexadecimal characters,
// and fails if the element is missing.
inline constexpr const char kProxyRand[] = "PROXYRAND";

}  // namespace gbk

}  // namespace skp

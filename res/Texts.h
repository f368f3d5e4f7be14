// The launcher's own texts, kept together, in UTF-8 on every system: Linux shows them as they
// are, and the Windows build turns them into UTF-16 at the window's calls, so they read right
// whatever the system's code page. Punctuation is ASCII where it is written so.
#pragma once

namespace texts {

inline constexpr char kStartupChecking[] = "启动 Merovel....正在检查文件,请等待....";
inline constexpr char kStartupDone[] = "检查结束,启动程序.";
// While the release index, which the files are checked against, is fetched.
inline constexpr char kFetchingIndex[] = "获取文件索引....";
// Filled in with the entry's local path.
inline constexpr char kUpdatingFile[] = "更新文件:%s ....";
// Download progress: first the total alone, then received and total with the percentage.
inline constexpr char kProgressStart[] = "0 / %d 字节";
inline constexpr char kProgressStep[] = "%d / %d 字节(%d%%)";
// Download progress when the server announced no usable size: the bytes received alone.
inline constexpr char kProgressBytes[] = "%u 字节";
// Followed by the maker's web site.
inline constexpr char kMissingProgram[] = "执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 ";

inline constexpr char kWindowTitle[] = "Merovel v1.2";
inline constexpr char kAboutMenuItem[] = "关于 RQ(&A)...";
inline constexpr char kAboutTitle[] = "关于 Merovel";
inline constexpr char kAboutVersion[] = "Merovel 1.3版";
inline constexpr char kAboutNotice[] = "Copyright (C) Merovel. All rights reserved.";
inline constexpr char kAboutOk[] = "确定";

}  // namespace texts

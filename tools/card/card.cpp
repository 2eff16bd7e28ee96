// card: builds and inspects card images with the FAT module (host tool).
//
//   card create <image> --size N[K|M|G] [--fs exfat|fat32|any] [--old] [--label TEXT]
//   card put <image> <volume> <host-path> <card-path>
//   card get <image> <volume> <card-path> <host-path>
//   card ls <image> <volume> [card-path] [-r]
//   card check <image> [volume]
//   card mkdir|rm <image> <volume> <card-path>
//
// Volumes: "bkp" (backup, partition 1, drive "0:"), "ext" (main, partition 2, "1:"). A card
// made with --old has one partition spanning the card; it is volume "bkp" then, as the firmware
// would see it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fat/fat.h"
#include "tools/card/card_check.h"
#include "tools/card/host_disk.h"

namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage: card <command> ...\n"
    "  create <image> --size N[K|M|G] [--fs exfat|fat32|any] [--old] [--label TEXT]\n"
    "      new card image: partition 1 (backup, 256 MiB) and partition 2 (main, the rest),\n"
    "      both exFAT as the firmware's make-partitions does (--fs picks another file system);\n"
    "      --old: one FAT32 partition spanning the card (the layout of old cards)\n"
    "  put <image> <volume> <host-path> <card-path>   copy a file or folder onto the card\n"
    "  get <image> <volume> <card-path> <host-path>   copy a file or folder from the card\n"
    "  ls <image> <volume> [card-path] [-r]           list a folder\n"
    "  mkdir <image> <volume> <card-path>             make a folder\n"
    "  rm <image> <volume> <card-path>                remove a file or an empty folder\n"
    "  check <image> [volume]                         check the volumes' structures\n"
    "volumes: bkp (partition 1, \"0:\"), ext (partition 2, \"1:\")\n";

const char* fr_text(FRESULT r) {
  static const char* const names[] = {
      "FR_OK", "FR_DISK_ERR", "FR_INT_ERR", "FR_NOT_READY", "FR_NO_FILE", "FR_NO_PATH",
      "FR_INVALID_NAME", "FR_DENIED", "FR_EXIST", "FR_INVALID_OBJECT", "FR_WRITE_PROTECTED",
      "FR_INVALID_DRIVE", "FR_NOT_ENABLED", "FR_NO_FILESYSTEM", "FR_MKFS_ABORTED", "FR_TIMEOUT",
      "FR_LOCKED", "FR_NOT_ENOUGH_CORE", "FR_TOO_MANY_OPEN_FILES", "FR_INVALID_PARAMETER"};
  return (unsigned)r < sizeof names / sizeof names[0] ? names[r] : "?";
}

int fail(const char* what, FRESULT r) {
  fprintf(stderr, "card: %s: %s\n", what, fr_text(r));
  return 1;
}

int volume_index(const std::string& v) {
  if (v == "bkp" || v == "backup" || v == "0" || v == "0:") return 0;
  if (v == "ext" || v == "main" || v == "1" || v == "1:") return 1;
  return -1;
}

std::string vpath(int vol, const std::string& p) {
  std::string s = std::to_string(vol) + ":";
  if (p.empty() || p[0] != '/') s += "/";
  return s + p;
}

bool parse_size(const char* s, uint64_t* out) {
  char* end;
  errno = 0;
  unsigned long long v = strtoull(s, &end, 10);
  if (errno || end == s) return false;
  switch (*end) {
  case 'k': case 'K': v <<= 10; end++; break;
  case 'm': case 'M': v <<= 20; end++; break;
  case 'g': case 'G': v <<= 30; end++; break;
  default: break;
  }
  if (*end == 'i' && end[1] == 'B') end += 2;
  if (*end) return false;
  *out = v;
  return true;
}

FATFS g_fs[2];

bool open_image(const char* path, bool rw) {
  if (!host_disk::attach(0, path, !rw)) {
    fprintf(stderr, "card: cannot open %s: %s\n", path, strerror(errno));
    return false;
  }
  return true;
}

FRESULT mount(int vol) { return f_mount(&g_fs[vol], vol == 0 ? "0:" : "1:", 1); }

int cmd_create(int argc, char** argv) {
  if (argc < 1) {
    fputs(kUsage, stderr);
    return 2;
  }
  const char* image = argv[0];
  uint64_t size = 0;
  std::string fsname = "exfat", label;
  bool old = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      if (!parse_size(argv[++i], &size)) {
        fprintf(stderr, "card: bad size %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--fs" && i + 1 < argc) {
      fsname = argv[++i];
    } else if (a == "--label" && i + 1 < argc) {
      label = argv[++i];
    } else if (a == "--old" || a == "--fat32-only") {
      old = true;
    } else if (a == "--fat32") {
      fsname = "fat32";
    } else {
      fprintf(stderr, "card: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  BYTE opt = fsname == "exfat" ? FM_EXFAT : fsname == "fat32" ? FM_FAT32 : fsname == "any" ? FM_ANY : 0;
  if (opt == 0 || size < (1u << 20) || size / 512 > 0xFFFFFFFFull) {
    fprintf(stderr, "card: need --size of 1 MiB to 2 TiB and --fs exfat|fat32|any\n");
    return 2;
  }
  int fd = creat(image, 0644);
  if (fd < 0 || ftruncate(fd, (off_t)(size / 512 * 512)) != 0) {
    fprintf(stderr, "card: cannot create %s: %s\n", image, strerror(errno));
    return 1;
  }
  close(fd);
  if (!open_image(image, true)) return 1;
  static BYTE work[64 * 1024];
  FRESULT r;
  if (old) {
    DWORD szt[4] = {100, 0, 0, 0};
    r = f_fdisk(0, szt, work);
    if (r != FR_OK) return fail("f_fdisk", r);
    r = f_mkfs("0:", FM_FAT32, 0, work, sizeof work);
    if (r != FR_OK) return fail("f_mkfs \"0:\"", r);
  } else {
    // As the firmware's make-partitions: 0x80000 sectors, then the rest of the card.
    DWORD szt[4] = {0x80000, 0xFFFFFFFF, 0, 0};
    r = f_fdisk(0, szt, work);
    if (r != FR_OK) return fail("f_fdisk", r);
    r = f_mkfs("0:", opt, 0, work, sizeof work);
    if (r != FR_OK) return fail("f_mkfs \"0:\"", r);
    r = f_mkfs("1:", opt, 0, work, sizeof work);
    if (r != FR_OK) return fail("f_mkfs \"1:\"", r);
  }
  if (!label.empty()) {
    int vol = old ? 0 : 1;
    r = mount(vol);
    if (r != FR_OK) return fail("mount", r);
    r = f_setlabel((std::to_string(vol) + ":" + label).c_str());
    if (r != FR_OK) return fail("f_setlabel", r);
  }
  host_disk::detach(0);
  return 0;
}

FRESULT put_file(const fs::path& host, const std::string& card) {
  FILE* in = fopen(host.c_str(), "rb");
  if (!in) {
    fprintf(stderr, "card: cannot read %s\n", host.c_str());
    return FR_DISK_ERR;
  }
  FIL f;
  FRESULT r = f_open(&f, card.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
  if (r != FR_OK) {
    fclose(in);
    return r;
  }
  static BYTE buf[256 * 1024];
  size_t n;
  while (r == FR_OK && (n = fread(buf, 1, sizeof buf, in)) > 0) {
    UINT bw;
    r = f_write(&f, buf, (UINT)n, &bw);
    if (r == FR_OK && bw != n) r = FR_DENIED; // volume full
  }
  fclose(in);
  FRESULT rc = f_close(&f);
  return r != FR_OK ? r : rc;
}

FRESULT put_tree(const fs::path& host, const std::string& card) {
  if (fs::is_directory(host)) {
    FRESULT r = f_mkdir(card.c_str());
    if (r != FR_OK && r != FR_EXIST) return r;
    std::vector<fs::path> kids;
    for (const auto& e : fs::directory_iterator(host)) kids.push_back(e.path());
    std::sort(kids.begin(), kids.end());
    for (const auto& k : kids) {
      r = put_tree(k, card + "/" + k.filename().string());
      if (r != FR_OK) return r;
    }
    return FR_OK;
  }
  return put_file(host, card);
}

FRESULT get_tree(const std::string& card, const fs::path& host) {
  FILINFO fi;
  FRESULT r = f_stat(card.c_str(), &fi);
  bool is_root = r == FR_INVALID_NAME && (card.size() <= 3 || card.find_first_not_of('/', 2) == std::string::npos);
  if (r != FR_OK && !is_root) return r;
  if (is_root || (fi.fattrib & AM_DIR)) {
    fs::create_directories(host);
    DIR d;
    r = f_opendir(&d, card.c_str());
    if (r != FR_OK) return r;
    std::vector<std::string> names;
    for (;;) {
      r = f_readdir(&d, &fi);
      if (r != FR_OK || !fi.fname[0]) break;
      names.push_back(fi.fname);
    }
    f_closedir(&d);
    if (r != FR_OK) return r;
    for (const auto& n : names) {
      r = get_tree(card + (card.back() == '/' ? "" : "/") + n, host / n);
      if (r != FR_OK) return r;
    }
    return FR_OK;
  }
  FIL f;
  r = f_open(&f, card.c_str(), FA_READ);
  if (r != FR_OK) return r;
  FILE* out = fopen(host.c_str(), "wb");
  if (!out) {
    f_close(&f);
    fprintf(stderr, "card: cannot write %s\n", host.c_str());
    return FR_DISK_ERR;
  }
  static BYTE buf[256 * 1024];
  for (;;) {
    UINT br;
    r = f_read(&f, buf, sizeof buf, &br);
    if (r != FR_OK || br == 0) break;
    if (fwrite(buf, 1, br, out) != br) {
      r = FR_DISK_ERR;
      break;
    }
  }
  fclose(out);
  f_close(&f);
  return r;
}

FRESULT list(const std::string& card, bool recursive, const std::string& indent) {
  DIR d;
  FRESULT r = f_opendir(&d, card.c_str());
  if (r != FR_OK) return r;
  FILINFO fi;
  std::vector<std::string> subdirs;
  for (;;) {
    r = f_readdir(&d, &fi);
    if (r != FR_OK || !fi.fname[0]) break;
    if (fi.fattrib & AM_DIR) {
      printf("%s%s/\n", indent.c_str(), fi.fname);
      if (recursive) subdirs.push_back(fi.fname);
    } else {
      printf("%s%s  %llu\n", indent.c_str(), fi.fname, (unsigned long long)fi.fsize);
    }
    if (recursive && (fi.fattrib & AM_DIR)) {
      FRESULT rr = list(card + (card.back() == '/' ? "" : "/") + fi.fname, true, indent + "  ");
      if (rr != FR_OK) r = rr;
    }
  }
  f_closedir(&d);
  return r;
}

int with_volume(int argc, char** argv, int need, bool rw, int (*body)(int vol, char** args, int n)) {
  if (argc < need) {
    fputs(kUsage, stderr);
    return 2;
  }
  int vol = volume_index(argv[1]);
  if (vol < 0) {
    fprintf(stderr, "card: unknown volume %s (bkp or ext)\n", argv[1]);
    return 2;
  }
  if (!open_image(argv[0], rw)) return 1;
  FRESULT r = mount(vol);
  if (r != FR_OK) return fail("mount", r);
  int rc = body(vol, argv + 2, argc - 2);
  f_unmount(vol == 0 ? "0:" : "1:");
  host_disk::detach(0);
  return rc;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
    fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string cmd = argv[1];
  argc -= 2;
  argv += 2;
  if (cmd == "create") return cmd_create(argc, argv);
  if (cmd == "put") {
    return with_volume(argc, argv, 4, true, [](int vol, char** a, int) {
      FRESULT r = put_tree(a[0], vpath(vol, a[1]));
      return r == FR_OK ? 0 : fail("put", r);
    });
  }
  if (cmd == "get") {
    return with_volume(argc, argv, 4, false, [](int vol, char** a, int) {
      FRESULT r = get_tree(vpath(vol, a[0]), a[1]);
      return r == FR_OK ? 0 : fail("get", r);
    });
  }
  if (cmd == "ls") {
    return with_volume(argc, argv, 2, false, [](int vol, char** a, int n) {
      std::string p = "/";
      bool rec = false;
      for (int i = 0; i < n; i++) {
        if (!strcmp(a[i], "-r")) rec = true;
        else p = a[i];
      }
      FRESULT r = list(vpath(vol, p), rec, "");
      return r == FR_OK ? 0 : fail("ls", r);
    });
  }
  if (cmd == "mkdir") {
    return with_volume(argc, argv, 3, true, [](int vol, char** a, int) {
      FRESULT r = f_mkdir(vpath(vol, a[0]).c_str());
      return r == FR_OK ? 0 : fail("mkdir", r);
    });
  }
  if (cmd == "rm") {
    return with_volume(argc, argv, 3, true, [](int vol, char** a, int) {
      FRESULT r = f_unlink(vpath(vol, a[0]).c_str());
      return r == FR_OK ? 0 : fail("rm", r);
    });
  }
  if (cmd == "check") {
    if (argc < 1) {
      fputs(kUsage, stderr);
      return 2;
    }
    if (!open_image(argv[0], false)) return 1;
    int rc = 0;
    for (int vol = 0; vol < 2; vol++) {
      if (argc >= 2 && volume_index(argv[1]) != vol) continue;
      rc |= card_check::check_volume(0, vol, stdout);
    }
    host_disk::detach(0);
    return rc;
  }
  fprintf(stderr, "card: unknown command %s\n", cmd.c_str());
  fputs(kUsage, stderr);
  return 2;
}

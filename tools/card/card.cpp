// card: builds and inspects card images with the FAT module (host tool).
//
//   card create <image> --size N[K|M|G] [--fs exfat|fat32|any] [--old] [--label TEXT]
//   card put <image> <volume> <host-path> <card-path>
//   card get <image> <volume> <card-path> <host-path>
//   card ls <image> <volume> [card-path] [-r]
//   card check <image> [volume]
//   card mkdir|rm <image> <volume> <card-path>
//   card --help, card <command> --help, card --version
//
// Exit status: 0 done, 1 the card or a host file could not be read or written (or check found
// faults), 2 bad arguments.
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
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/fat/fat.h"
#include "tools/card/card_check.h"
#include "tools/card/card_names.h"
#include "tools/card/host_disk.h"
#include "version_build.h"

namespace fs = std::filesystem;

namespace {

const char* fr_text(FRESULT r) {
  // Indexed by the numeric FRESULT, so the order must be that of the enum in the FAT module. The
  // cast to unsigned turns a negative value into a huge one, and the single comparison then
  // catches both ends and yields "?".
  static const char* const names[] = {
      "FR_OK", "FR_DISK_ERR", "FR_INT_ERR", "FR_NOT_READY", "FR_NO_FILE", "FR_NO_PATH",
      "FR_INVALID_NAME", "FR_DENIED", "FR_EXIST", "FR_INVALID_OBJECT", "FR_WRITE_PROTECTED",
      "FR_INVALID_DRIVE", "FR_NOT_ENABLED", "FR_NO_FILESYSTEM", "FR_MKFS_ABORTED", "FR_TIMEOUT",
      "FR_LOCKED", "FR_NOT_ENOUGH_CORE", "FR_TOO_MANY_OPEN_FILES", "FR_INVALID_PARAMETER"};
  return (unsigned)r < sizeof names / sizeof names[0] ? names[r] : "?";
}

// Returns the exit status for a failed card operation, so that callers can report and leave with
// one `return fail(...)`.
int fail(const char* what, FRESULT r) {
  fprintf(stderr, "card: %s: %s\n", what, fr_text(r));
  return 1;
}

// The result doubles as the index into g_fs and as the drive number in module paths. An unknown
// name, the empty one included, gives -1; kVolume turns those away while the arguments are parsed,
// so the commands index with 0 or 1 only.
int volume_index(const std::string& v) {
  if (v == "bkp" || v == "backup" || v == "0" || v == "0:") return 0;
  if (v == "ext" || v == "main" || v == "1" || v == "1:") return 1;
  return -1;
}

// The module's path of a card path the user wrote (UTF-8); empty, with a message, if a name
// cannot be expressed.
std::string vpath(int vol, const std::string& p) {
  std::string name, problem;
  if (!card_names::to_card(p, &name, &problem)) {
    fprintf(stderr, "card: %s\n", problem.c_str());
    return "";
  }
  // Volume 1 with "a/b" or "/a/b" gives "1:/a/b", and an empty path gives the root "1:/". A good
  // result therefore has at least three characters, which is what lets callers take an empty
  // string as failure.
  std::string s = std::to_string(vol) + ":";
  if (p.empty() || p[0] != '/') s += "/";
  return s + name;
}

bool parse_size(const char* s, uint64_t* out) {
  char* end;
  // strtoull reports an out-of-range number only through errno and leaves errno alone on success,
  // so a stale value has to be cleared first.
  errno = 0;
  unsigned long long v = strtoull(s, &end, 10);
  if (errno || end == s) return false;
  // The suffixes are binary: "2G" is 2 << 30 = 2147483648 bytes, and a bare number is bytes. "64M"
  // and "64MiB" are the same size, but "64MB" is refused because the B is left over at the end.
  // *out is written only once the whole text has been accepted.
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

// FatFs keeps a pointer to the work area given to f_mount for as long as the volume is mounted, so
// these live for the whole run, one for each volume.
FATFS g_fs[2];

bool open_image(const char* path, bool rw) {
  if (!host_disk::attach(0, path, !rw)) {
    fprintf(stderr, "card: cannot open %s: %s\n", path, strerror(errno));
    return false;
  }
  return true;
}

// The final 1 makes FatFs mount at once instead of at the first access, so a volume without a file
// system is reported as a mount error before any command starts its work.
FRESULT mount(int vol) { return f_mount(&g_fs[vol], vol == 0 ? "0:" : "1:", 1); }

struct CreateOptions {
  std::string image;
  std::string size_text;
  std::string fsname = "exfat";
  std::string label;
  bool old = false;
};

// Partitions and formats an image file of `size` bytes: the old layout (one FAT32 partition, or
// FAT12/16 where a card is too small for FAT32) or the firmware's (0x80000 sectors, then the
// rest, both of `fs_options`). The failing step in *step.
FRESULT format_card(const char* image, uint64_t size, bool old, BYTE fs_options, const char** step) {
  // creat empties an existing file, so each call starts from a blank image. The size is rounded
  // down to whole 512-byte sectors: 1000000 bytes become 1953 sectors, 999936 bytes. *step is set
  // before each operation and means something only when the result is not FR_OK.
  int fd = creat(image, 0644);
  if (fd < 0 || ftruncate(fd, (off_t)(size / 512 * 512)) != 0) {
    if (fd >= 0) close(fd);
    *step = "create";
    return FR_DISK_ERR;
  }
  close(fd);
  if (!host_disk::attach(0, image, false)) {
    *step = "open";
    return FR_DISK_ERR;
  }
  static BYTE work[64 * 1024];
  FRESULT r;
  if (old) {
    // f_fdisk reads a value up to 100 as a percentage of the drive, so this is one partition over
    // the whole card, and the zeros leave the other entries unused.
    DWORD szt[4] = {100, 0, 0, 0};
    *step = "f_fdisk";
    r = f_fdisk(0, szt, work);
    if (r == FR_OK) {
      *step = "f_mkfs \"0:\"";
      r = f_mkfs("0:", FM_FAT32, 0, work, sizeof work);
      // Only an aborted format is tried again with FAT12/16, as FatFs gives that code when the
      // volume does not suit the requested type. Other errors, such as a failed write, are passed
      // on unchanged.
      if (r == FR_MKFS_ABORTED) r = f_mkfs("0:", FM_FAT, 0, work, sizeof work);
    }
  } else {
    // Sizes above 100 are sectors: 0x80000 * 512 bytes is 256 MiB for the backup volume. The
    // second value exceeds what can be left on the card, so that partition gets the remainder.
    DWORD szt[4] = {0x80000, 0xFFFFFFFF, 0, 0};
    *step = "f_fdisk";
    r = f_fdisk(0, szt, work);
    if (r == FR_OK) {
      *step = "f_mkfs \"0:\"";
      r = f_mkfs("0:", fs_options, 0, work, sizeof work);
    }
    if (r == FR_OK) {
      *step = "f_mkfs \"1:\"";
      r = f_mkfs("1:", fs_options, 0, work, sizeof work);
    }
  }
  host_disk::detach(0);
  return r;
}

// The smallest card, in MiB, that the layout fits on; 0 if none up to 2 TiB.
uint64_t smallest_card_mib(bool old, BYTE fs_options, uint64_t too_small) {
  // The process id in the name keeps two runs at the same time from formatting each other's probe
  // file.
  std::string probe = (fs::temp_directory_path() / ("card-probe-" + std::to_string(getpid()) + ".img")).string();
  auto fits = [&](uint64_t mib) {
    const char* step;
    return format_card(probe.c_str(), mib << 20, old, fs_options, &step) == FR_OK;
  };
  // Doubling finds a size that fits, then halving closes in on the smallest one. This relies on
  // every size above a fitting one fitting too. The lower bound is at least 1 because doubling 0
  // would never get anywhere.
  uint64_t low = std::max<uint64_t>(too_small >> 20, 1), high = low * 2;
  while (!fits(high)) {
    low = high;
    high *= 2;
    if (high > (uint64_t(2) << 20)) {
      unlink(probe.c_str());
      return 0;
    }
  }
  // Here `low` does not fit and `high` does, and each round keeps it so until they are neighbours.
  // If 260 MiB were the limit and 100 MiB was asked for, doubling stops at 200 and 400, and
  // halving tries 300, 250, 275, 262, 256, 259 and 260, which is the answer.
  while (high - low > 1) {
    uint64_t middle = low + (high - low) / 2;
    (fits(middle) ? high : low) = middle;
  }
  unlink(probe.c_str());
  return high;
}

int cmd_create(const CreateOptions& options) {
  const char* image = options.image.c_str();
  const std::string& fsname = options.fsname;
  const std::string& label = options.label;
  const bool old = options.old;
  uint64_t size = 0;
  if (!parse_size(options.size_text.c_str(), &size)) {
    fprintf(stderr, "card: --size %s is not a size (N, NK, NM or NG)\n", options.size_text.c_str());
    return 2;
  }
  BYTE opt = fsname == "exfat" ? FM_EXFAT : fsname == "fat32" ? FM_FAT32 : FM_ANY;
  // FAT sector numbers have 32 bits here, so the count of sectors must not exceed 0xFFFFFFFF.
  // Exactly 2 TiB is 0x100000000 sectors and is refused; anything below it passes.
  if (size < (1u << 20) || size / 512 > 0xFFFFFFFFull) {
    fprintf(stderr, "card: --size %s is outside 1 MiB to 2 TiB\n", options.size_text.c_str());
    return 2;
  }
  const char* step = "";
  FRESULT r = format_card(image, size, old, opt, &step);
  if (r != FR_OK) {
    unlink(image);
    // Only these two codes are taken to mean that the layout does not fit the size, which is a bad
    // argument (status 2) and earns the search for a fitting size. Other failures are errors of
    // the disk or the module and end with status 1.
    if (r != FR_INVALID_PARAMETER && r != FR_MKFS_ABORTED) return fail(step, r);
    std::string layout = old ? "one FAT partition" : "two " + std::string(fsname == "any" ? "" : fsname + " ") + "partitions";
    uint64_t smallest = smallest_card_mib(old, opt, size);
    fprintf(stderr, "card: --size %s is too small for %s; the smallest card for it is %llu MiB\n",
            options.size_text.c_str(), layout.c_str(), (unsigned long long)smallest);
    return 2;
  }
  if (!label.empty()) {
    // The main volume is the second partition, except on an old card, where the only one is volume
    // 0. format_card has detached the image by now, so it is opened again for the label.
    int vol = old ? 0 : 1;
    if (!open_image(image, true)) return 1;
    r = mount(vol);
    if (r == FR_OK) r = f_setlabel((std::to_string(vol) + ":" + label).c_str());
    host_disk::detach(0);
    if (r != FR_OK) {
      unlink(image);
      return fail("label", r);
    }
  }
  return 0;
}

// Copies one file; on failure nothing of it is left on the card and the message names it.
bool put_file(const fs::path& host, const std::string& card, const std::string& shown) {
  // The host file is opened first, because FA_CREATE_ALWAYS empties a file already on the card; a
  // source that cannot be read must not cost the user that copy.
  FILE* in = fopen(host.c_str(), "rb");
  if (!in) {
    fprintf(stderr, "card: put %s: cannot read it: %s\n", host.c_str(), strerror(errno));
    return false;
  }
  FIL f;
  FRESULT r = f_open(&f, card.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
  if (r != FR_OK) {
    fclose(in);
    fprintf(stderr, "card: put %s -> %s: %s\n", host.c_str(), shown.c_str(), fr_text(r));
    return false;
  }
  static BYTE buf[256 * 1024];
  const char* problem = nullptr;
  size_t n;
  // The loop ends at the first problem or when fread returns 0. That 0 stands for the end of the
  // file as well as for a read error, hence the ferror check after it. FatFs reports a full volume
  // as FR_OK with fewer bytes written than asked.
  while (!problem && (n = fread(buf, 1, sizeof buf, in)) > 0) {
    UINT bw;
    r = f_write(&f, buf, (UINT)n, &bw);
    if (r != FR_OK) problem = fr_text(r);
    else if (bw != n) problem = "the volume is full";
  }
  if (!problem && ferror(in)) problem = "cannot read it";
  fclose(in);
  // Closing writes out cached data and the directory entry, so it can fail after every write
  // succeeded and its result counts. It also has to come before f_unlink, and an earlier problem
  // keeps its place in the message.
  r = f_close(&f);
  if (!problem && r != FR_OK) problem = fr_text(r);
  if (!problem) return true;
  FRESULT removed = f_unlink(card.c_str());
  fprintf(stderr, "card: put %s -> %s: %s%s\n", host.c_str(), shown.c_str(), problem,
          removed == FR_OK ? " (the partial copy is removed)" : "");
  return false;
}

// `card` is the module's path (code page 437), `shown` the same path as the user wrote it.
bool put_tree(const fs::path& host, const std::string& card, const std::string& shown) {
  if (!fs::is_directory(host)) return put_file(host, card, shown);
  FRESULT r = f_mkdir(card.c_str());
  // A folder that is already there is fine: the copy is merged into it, and files of the same name
  // are replaced.
  if (r != FR_OK && r != FR_EXIST) {
    fprintf(stderr, "card: put %s -> %s: %s\n", host.c_str(), shown.c_str(), fr_text(r));
    return false;
  }
  std::vector<fs::path> kids;
  for (const auto& e : fs::directory_iterator(host)) kids.push_back(e.path());
  // directory_iterator gives no particular order; sorting makes the order of creation on the card,
  // and the file at which a failing copy stops, the same from run to run.
  std::sort(kids.begin(), kids.end());
  for (const auto& k : kids) {
    std::string name, problem;
    if (!card_names::to_card(k.filename().string(), &name, &problem)) {
      fprintf(stderr, "card: put %s: %s\n", k.c_str(), problem.c_str());
      return false;
    }
    if (!put_tree(k, card + "/" + name, shown + "/" + k.filename().string())) return false;
  }
  return true;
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
    // A long name with characters code page 437 lacks reads back with '?' in their place; its
    // short name (FAT, not exFAT) still opens it.
    std::vector<std::pair<std::string, std::string>> names;
    for (;;) {
      r = f_readdir(&d, &fi);
      // FatFs marks the end of a folder with FR_OK and an empty name.
      if (r != FR_OK || !fi.fname[0]) break;
      bool lossy = strchr(fi.fname, '?') && fi.altname[0];
      names.emplace_back(fi.fname, lossy ? fi.altname : fi.fname);
    }
    // All names are gathered and the folder is closed before descending, so a deep tree never
    // holds more than one folder open.
    f_closedir(&d);
    if (r != FR_OK) return r;
    for (const auto& [name, opens_as] : names) {
      r = get_tree(card + (card.back() == '/' ? "" : "/") + opens_as, host / card_names::to_host(name));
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
      // A short write on the host is given a card error code, so that it travels up through the
      // recursion and ends the command with status 1 like any other failure.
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
      printf("%s%s/\n", indent.c_str(), card_names::to_host(fi.fname).c_str());
      if (recursive) subdirs.push_back(fi.fname);
    } else {
      printf("%s%s  %llu\n", indent.c_str(), card_names::to_host(fi.fname).c_str(), (unsigned long long)fi.fsize);
    }
    if (recursive && (fi.fattrib & AM_DIR)) {
      // Descending right after the folder's line is printed puts its contents beneath it, two
      // spaces further in. This folder stays open meanwhile, so each level keeps its own DIR and
      // FILINFO. The path uses the name as the module gave it; only the printed one is converted.
      FRESULT rr = list(card + (card.back() == '/' ? "" : "/") + fi.fname, true, indent + "  ");
      if (rr != FR_OK) r = rr;
    }
  }
  f_closedir(&d);
  return r;
}

// Opens the image, mounts the volume and runs the command's body on it.
int with_volume(const std::string& image, const std::string& volume, bool rw, const std::function<int(int vol)>& body) {
  int vol = volume_index(volume);
  if (!open_image(image.c_str(), rw)) return 1;
  FRESULT r = mount(vol);
  if (r != FR_OK) {
    host_disk::detach(0);
    return fail("mount", r);
  }
  int rc = body(vol);
  // The volume is unmounted while the image is still attached; detaching comes last because the
  // module reaches the card through it.
  f_unmount(vol == 0 ? "0:" : "1:");
  host_disk::detach(0);
  return rc;
}

// CLI11 takes an empty string from a validator as acceptance and any other text as the error
// message.
const CLI::Validator kVolume(
    [](std::string& v) { return volume_index(v) < 0 ? "unknown volume " + v + " (bkp or ext)" : std::string(); },
    "bkp|ext");

} // namespace

int main(int argc, char** argv) {
  CLI::App app("Builds and inspects card images with the firmware's FAT module.\n"
               "Volumes: bkp (partition 1, \"0:\"), ext (partition 2, \"1:\"); a card made with --old has\n"
               "one partition, volume bkp.",
               "card");
  app.set_version_flag("--version", std::string("card ") + VERSION_BUILD_GIT_HASH + " (" + VERSION_BUILD_GIT_BRANCH +
                                        ", " + VERSION_BUILD_DATE + ")");
  app.require_subcommand(1);
  app.footer("Exit status: 0 done, 1 the card or a host file could not be read or written (or check found\n"
             "faults), 2 bad arguments. `card COMMAND --help` describes a command.");
  int rc = 0;
  // The commands share these variables because exactly one of them runs. The callbacks capture
  // them by reference and run inside app.parse, so they and `rc` must outlive that call.
  std::string image, volume, host_path, card_path;
  auto image_option = [&](CLI::App* command) { command->add_option("image", image, "card image file")->required(); };
  auto volume_option = [&](CLI::App* command, bool required) {
    CLI::Option* option = command->add_option("volume", volume, "bkp or ext")->check(kVolume);
    if (required) option->required();
  };

  CreateOptions create_options;
  CLI::App* create = app.add_subcommand(
      "create", "new card image: partition 1 (backup, 256 MiB) and partition 2 (main, the rest), both exFAT as\n"
                "the firmware's make-partitions does (--fs picks another file system)");
  create->add_option("image", create_options.image, "card image file to write")->required();
  create->add_option("--size", create_options.size_text, "card size: N, NK, NM or NG (bytes)")->required();
  create->add_option("--fs", create_options.fsname, "file system of both partitions")
      ->check(CLI::IsMember({"exfat", "fat32", "any"}))
      ->capture_default_str();
  create->add_flag("--old,--fat32-only", create_options.old, "one FAT32 partition spanning the card (old cards)");
  create->add_option("--label", create_options.label, "volume label of the main volume");
  create->callback([&] { rc = cmd_create(create_options); });

  CLI::App* put = app.add_subcommand("put", "copy a file or folder onto the card");
  image_option(put);
  volume_option(put, true);
  put->add_option("host-path", host_path, "file or folder to copy")->required()->check(CLI::ExistingPath);
  put->add_option("card-path", card_path, "where it goes on the volume")->required();
  put->callback([&] {
    rc = with_volume(image, volume, true, [&](int vol) {
      std::string path = vpath(vol, card_path);
      return !path.empty() && put_tree(host_path, path, card_path) ? 0 : 1;
    });
  });

  CLI::App* get = app.add_subcommand("get", "copy a file or folder from the card");
  image_option(get);
  volume_option(get, true);
  get->add_option("card-path", card_path, "file or folder on the volume (/ for everything)")->required();
  get->add_option("host-path", host_path, "where it goes on this computer")->required();
  get->callback([&] {
    rc = with_volume(image, volume, false, [&](int vol) {
      std::string path = vpath(vol, card_path);
      if (path.empty()) return 1;
      FRESULT r = get_tree(path, host_path);
      return r == FR_OK ? 0 : fail("get", r);
    });
  });

  bool recursive = false;
  CLI::App* ls = app.add_subcommand("ls", "list a folder");
  image_option(ls);
  volume_option(ls, true);
  ls->add_option("card-path", card_path, "folder on the volume (default /)");
  ls->add_flag("-r,--recursive", recursive, "list the folders inside too");
  ls->callback([&] {
    rc = with_volume(image, volume, false, [&](int vol) {
      // The path is optional here, and an empty one stands for the root.
      std::string path = vpath(vol, card_path.empty() ? "/" : card_path);
      if (path.empty()) return 1;
      FRESULT r = list(path, recursive, "");
      return r == FR_OK ? 0 : fail("ls", r);
    });
  });

  CLI::App* mkdir = app.add_subcommand("mkdir", "make a folder");
  image_option(mkdir);
  volume_option(mkdir, true);
  mkdir->add_option("card-path", card_path, "folder to make")->required();
  mkdir->callback([&] {
    rc = with_volume(image, volume, true, [&](int vol) {
      std::string path = vpath(vol, card_path);
      if (path.empty()) return 1;
      FRESULT r = f_mkdir(path.c_str());
      return r == FR_OK ? 0 : fail("mkdir", r);
    });
  });

  CLI::App* rm = app.add_subcommand("rm", "remove a file or an empty folder");
  image_option(rm);
  volume_option(rm, true);
  rm->add_option("card-path", card_path, "file or empty folder to remove")->required();
  rm->callback([&] {
    rc = with_volume(image, volume, true, [&](int vol) {
      std::string path = vpath(vol, card_path);
      if (path.empty()) return 1;
      // FatFs refuses to remove a folder that still has entries, so this never deletes a tree.
      FRESULT r = f_unlink(path.c_str());
      return r == FR_OK ? 0 : fail("rm", r);
    });
  });

  CLI::App* check = app.add_subcommand("check", "check the volumes' structures");
  image_option(check);
  volume_option(check, false);
  check->callback([&] {
    if (!open_image(image.c_str(), false)) {
      rc = 1;
      return;
    }
    for (int vol = 0; vol < 2; vol++) {
      if (!volume.empty() && volume_index(volume) != vol) continue;
      // The results are OR-ed so that a good second volume cannot hide faults found on the first.
      // Without a volume argument both are checked.
      rc |= card_check::check_volume(0, vol, stdout);
    }
    host_disk::detach(0);
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help, the version or the error. It returns 0 for the first two; CLI11's
    // various error codes are folded into the documented status 2.
    return app.exit(error) == 0 ? 0 : 2;
  }
  return rc;
}

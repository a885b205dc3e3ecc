/*
 * Exercises the label file reader against real temporary files, and the property setter built on
 * top of it. Each reader test starts with a list that already holds an entry, so the checks can
 * tell a list that was replaced from one that was appended to or left alone. Refused input has to
 * leave that entry in place, whether the path is unreadable or the contents exceed a limit. The
 * setter test then runs a series of changes on one path and one label list, where each step
 * depends on the state left by the step before.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "gst_test_support.h"
#include "kstrans_common.h"

using kstrans::LabelList;

TEST(LabelFile, LinesAreTakenVerbatim) {
  struct Row {
    const char* name;
    std::string contents;
    LabelList expected;
  };
  // The row with raw bytes passes its length, 6, because the string constructor would otherwise
  // stop at the embedded NUL after one byte.
  const Row rows[] = {
      {"final line feed adds nothing", "cat\ndog\nbird\n", {"cat", "dog", "bird"}},
      {"last line without line feed", "cat\ndog", {"cat", "dog"}},
      {"windows line ends keep CR", "a\r\nb\r\n", {"a\r", "b\r"}},
      {"empty line kept", "a\n\nc", {"a", "", "c"}},
      {"blanks kept", "  left\tright  \n", {"  left\tright  "}},
      {"empty file", "", {}},
      {"only a line feed", "\n", {""}},
      {"two line feeds", "\n\n", {"", ""}},
      {"bytes kept as they are",
       std::string("n\0l\n\xff\xfe", 6),
       {std::string("n\0l", 3), "\xff\xfe"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kstest::TempFile file(row.contents);
    // An earlier entry must vanish on success, even for the empty file, whose result is an empty
    // list.
    LabelList labels = {"previous"};
    ASSERT_TRUE(kstrans::read_label_file(file.path().c_str(), &labels));
    EXPECT_EQ(labels, row.expected);
  }
}

TEST(LabelFile, UnreadablePathsLeaveTheListAlone) {
  // mkdtemp writes the generated name over the X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char dir_template[] = "/tmp/kstest-dir-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string fifo = std::string(dir_template) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // A sparse file claiming more than a string can hold, where the file
  // system allows one (tmpfs does).
  std::string huge = "/dev/shm/kstest-huge-labels";
  // truncate succeeds only on a file that already exists; otherwise the lambda tries to create it.
  // If both fail, have_huge stays false and the cleanup below does not unlink.
  const bool have_huge = truncate(huge.c_str(), 0) == 0 || [&] {
    FILE* f = std::fopen(huge.c_str(), "w");
    if (f) std::fclose(f);
    return f != nullptr;
  }();
  // When the size of 2^62 bytes is not granted, the loop takes a path that does not exist instead,
  // so the expectations hold on such systems too.
  const bool huge_sized = have_huge && truncate(huge.c_str(), off_t{1} << 62) == 0;
  for (const char* path :
       {"/nonexistent/labels.txt", static_cast<const char*>(dir_template), fifo.c_str(),
        static_cast<const char*>(nullptr), huge_sized ? huge.c_str() : "/nonexistent/huge"}) {
    SCOPED_TRACE(path ? path : "(null)");
    LabelList labels = {"kept"};
    EXPECT_FALSE(kstrans::read_label_file(path, &labels));  // a FIFO must not block
    EXPECT_EQ(labels, LabelList{"kept"});
  }
  unlink(fifo.c_str());
  rmdir(dir_template);
  if (have_huge) unlink(huge.c_str());
}

TEST(LabelFile, PropertyKeepsOldLabelsButTakesTheNewPath) {
  kstest::TempFile good("cat\ndog\n");
  gchar* label_file = nullptr;
  kstrans::Labels labels;
  GstDebugCategory* category = _gst_debug_category_new("kstest_labels", 0, "test");

  kstrans::set_label_file(category, nullptr, &label_file, &labels, good.path().c_str());
  EXPECT_EQ(kstrans::label_list(labels), (LabelList{"cat", "dog"}));
  // Stands for a user that took the labels before a change; it is compared again after the list
  // has been replaced.
  kstrans::Labels held_by_a_stream = labels;

  {
    kstest::LogCapture log("kstest_labels", GST_LEVEL_ERROR);
    kstrans::set_label_file(category, nullptr, &label_file, &labels, "/nonexistent/x.txt");
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Can not find labels file /nonexistent/x.txt"));
  }
  // The path is stored even though loading failed, while the labels stay those of the last file
  // that loaded.
  EXPECT_STREQ(label_file, "/nonexistent/x.txt");
  EXPECT_EQ(kstrans::label_list(labels), (LabelList{"cat", "dog"}));

  kstest::TempFile other("bird\n");
  kstrans::set_label_file(category, nullptr, &label_file, &labels, other.path().c_str());
  EXPECT_EQ(kstrans::label_list(labels), LabelList{"bird"});
  // A copy taken before the change keeps what it had.
  EXPECT_EQ(kstrans::label_list(held_by_a_stream), (LabelList{"cat", "dog"}));

  // NULL names no file: the path reads back as none, the labels stay.
  {
    kstest::LogCapture log("kstest_labels", GST_LEVEL_ERROR);
    kstrans::set_label_file(category, nullptr, &label_file, &labels, nullptr);
    EXPECT_TRUE(log.has(GST_LEVEL_ERROR, "Can not find labels file (null)"));
  }
  EXPECT_EQ(label_file, nullptr);
  EXPECT_EQ(kstrans::label_list(labels), LabelList{"bird"});
  g_free(label_file);
}

// A label file holds one short line per class: a line past 4 KiB or more
// lines than any class count is refused like an oversized file, at the
// boundary exactly, with the labels in use kept.
TEST(LabelFile, OverlongLinesAndTooManyLinesAreRefused) {
  const std::string longest(kstrans::kMaxLabelBytes, 'x');
  struct Row {
    const char* name;
    std::string contents;
    bool loads;
    size_t labels;    // when it loads
    const char* why;  // when it does not
  };
  const Row rows[] = {
      {"line of the longest label", "cat\n" + longest + "\n", true, 2, ""},
      {"line one byte longer", "cat\n" + longest + "y\n", false, 0,
       "line 2 is longer than 4096 bytes"},
      {"longer last line without line feed", longest + "\n" + longest + "z", false, 0,
       "line 2 is longer than 4096 bytes"},
      {"as many lines as classes", std::string(kstrans::kMaxLabelLines, '\n'), true,
       kstrans::kMaxLabelLines, ""},
      {"one line more", std::string(kstrans::kMaxLabelLines, '\n') + "a", false, 0,
       "it has more than 65536 lines"},
      {"a file of line feeds", std::string(size_t{1} << 20, '\n'), false, 0,
       "it has more than 65536 lines"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kstest::TempFile file(row.contents);
    LabelList labels = {"kept"};
    // Success must clear the reason as well, so it starts with text that neither outcome expects.
    std::string why = "stale";
    EXPECT_EQ(kstrans::read_label_file(file.path().c_str(), &labels, &why), row.loads);
    if (row.loads) {
      EXPECT_EQ(labels.size(), row.labels);
      EXPECT_EQ(why, "");
    } else {
      EXPECT_EQ(labels, LabelList{"kept"});
      EXPECT_EQ(why, row.why);
    }
  }
}

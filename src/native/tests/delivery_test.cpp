#include "native/delivery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "native/texts.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::native {
namespace {

std::vector<std::uint8_t> bytes_of(std::size_t count, std::uint8_t fill = 'x') {
  return std::vector<std::uint8_t>(count, fill);
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += unit;
  }
  return out;
}

// Every ".velkor-save-*" file in a folder.
std::vector<std::filesystem::path> temporaries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(kSaveTempPrefix)) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// A save under a connection that stays current: its answer is the write's own.
Answer<void> save_while_current(const std::filesystem::path& destination,
                                std::span<const std::uint8_t> bytes) {
  connection::ConnectionState connection;
  auto saved = save_delivery_if_current(connection, connection.begin_connection(), destination, bytes);
  EXPECT_TRUE(saved.has_value()) << destination;
  return saved.value_or(Answer<void>{});
}

TEST(ValidateDelivery, NamesAndSizesAtTheirLimits) {
  struct Case {
    std::string name;
    std::size_t size;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {repeat("a", 120), 1, true},
      {repeat("a", 121), 1, false},
      {repeat("é", 120), 1, true},  // 240 bytes, 120 characters
      {repeat("é", 121), 1, false},
      {"", 1, false},
      {".", 1, false},
      {"..", 1, false},
      {"...", 1, true},
      {".hidden", 1, true},
      {"informe\t.txt", 1, false},
      {"informe\x7f.txt", 1, false},
      {"informe\xc2\x85.txt", 1, false},  // U+0085
      {"informé.txt", 1, true},
      {"a/b", 1, false},
      {"a\\b", 1, false},
      {"a:b", 1, false},
      {"a*b", 1, false},
      {"a?b", 1, false},
      {"a\"b", 1, false},
      {"a<b", 1, false},
      {"a>b", 1, false},
      {"a|b", 1, false},
      {"bad\xff", 1, false},
      {"informe.txt", 0, false},
      {"informe.txt", kMaxDeliveryBytes, true},
      {"informe.txt", kMaxDeliveryBytes + 1, false},
  };
  for (const auto& c : cases) {
    const auto bytes = bytes_of(c.size);
    auto result = validate_delivery(c.name, bytes);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name << " / " << c.size;
    if (!result) {
      EXPECT_EQ(result.error(), kDeliveryRefused);
    }
  }
}

TEST(DefaultSaveName, TrimsTo255BytesAtACharacterBoundaryKeepingTheExtension) {
  EXPECT_EQ(default_save_name("informe.pdf"), "informe.pdf");
  EXPECT_EQ(default_save_name(repeat("a", 255)), repeat("a", 255));

  const std::string long_ascii = repeat("a", 300) + ".pdf";
  EXPECT_EQ(default_save_name(long_ascii), repeat("a", 251) + ".pdf");

  // "é" is two bytes: 251 bytes before ".pdf" would split the 126th one, so 125 stay.
  const std::string long_accented = repeat("é", 200) + ".pdf";
  const std::string trimmed = default_save_name(long_accented);
  EXPECT_EQ(trimmed, repeat("é", 125) + ".pdf");
  EXPECT_LE(trimmed.size(), 255u);

  EXPECT_EQ(default_save_name(repeat("b", 400)), repeat("b", 255));
}

TEST(SaveDeliveryWhileCurrent, ReplacesAnExistingFileWholeWithEightMebibytes) {
  velkor_test::TempDir folder;
  const auto destination = folder.write("entrega.bin", "old content");
  const auto bytes = bytes_of(kMaxDeliveryBytes, 'n');

  ASSERT_TRUE(save_while_current(destination, bytes));

  EXPECT_EQ(velkor_test::read_file(destination), std::string(kMaxDeliveryBytes, 'n'));
  EXPECT_TRUE(temporaries(folder.path()).empty());
}

TEST(SaveDeliveryWhileCurrent, NewFileGetsTheUsualModeLessTheUmask) {
  velkor_test::TempDir folder;
  const mode_t previous = ::umask(022);
  auto written = save_while_current(folder / "nuevo.txt", bytes_of(3));
  ::umask(previous);
  ASSERT_TRUE(written);
  struct stat info {};
  ASSERT_EQ(::stat((folder / "nuevo.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(SaveDeliveryWhileCurrent, AFailedRenameKeepsTheOldContentAndLeavesNoTemporary) {
  velkor_test::TempDir folder;
  // A folder that is not empty cannot be replaced by a file.
  folder.write("destino/dentro.txt", "old content");
  auto result = save_while_current(folder / "destino", bytes_of(16));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kDeliveryNotSaved);
  EXPECT_EQ(velkor_test::read_file(folder / "destino/dentro.txt"), "old content");
  EXPECT_TRUE(temporaries(folder.path()).empty());
}

TEST(SaveDeliveryWhileCurrent, RefusesDestinationsItCannotUse) {
  velkor_test::TempDir folder;
  struct Case {
    std::filesystem::path destination;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"relativo.txt", kDestinationInvalid},
      {"/", kDestinationInvalid},
      {folder / "sin-carpeta" / "x.txt", kDeliveryNotSaved},
  };
  for (const auto& c : cases) {
    auto result = save_while_current(c.destination, bytes_of(4));
    ASSERT_FALSE(result) << c.destination;
    EXPECT_EQ(result.error(), c.error) << c.destination;
  }
}

TEST(SaveDeliveryIfCurrent, AStaleGenerationWritesNothing) {
  velkor_test::TempDir folder;
  connection::ConnectionState connection;
  const auto generation = connection.begin_connection();
  (void)connection.cancel_connection_generation();

  auto result = save_delivery_if_current(connection, generation, folder / "entrega.txt", bytes_of(8));

  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(std::filesystem::exists(folder / "entrega.txt"));
  EXPECT_TRUE(temporaries(folder.path()).empty());
}

TEST(SaveDeliveryIfCurrent, APoisonedStateIsStaleButTheLiveFlagIsNotConsulted) {
  velkor_test::TempDir folder;
  connection::ConnectionState connection;
  const auto generation = connection.begin_connection();
  // A timed-out confirmation wait clears live and keeps the generation: the save still runs.
  EXPECT_FALSE(connection.wait_for_confirmations(generation, std::chrono::nanoseconds(0)));
  auto saved = save_delivery_if_current(connection, generation, folder / "a.txt", bytes_of(2));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(*saved);

  connection.poison_for_test();
  EXPECT_FALSE(save_delivery_if_current(connection, generation, folder / "b.txt", bytes_of(2)).has_value());
  EXPECT_FALSE(std::filesystem::exists(folder / "b.txt"));
}

// Cancellations race saves: a save is either whole in place (and answered saved) or stale and absent,
// and no temporary file survives either way.
TEST(SaveDeliveryIfCurrent, RacingCancellationsLeaveWholeFilesOrNothing) {
  velkor_test::TempDir folder;
  connection::ConnectionState connection;
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done) {
      (void)connection.cancel_connection_generation();
      std::this_thread::yield();
    }
  });
  const auto bytes = bytes_of(64 * 1024, 'z');
  for (int i = 0; i < 200; ++i) {
    const auto destination = folder / ("entrega-" + std::to_string(i));
    const auto generation = connection.begin_connection();
    auto result = save_delivery_if_current(connection, generation, destination, bytes);
    if (result.has_value()) {
      ASSERT_TRUE(*result);
      EXPECT_EQ(std::filesystem::file_size(destination), bytes.size());
    } else {
      EXPECT_FALSE(std::filesystem::exists(destination));
    }
  }
  done = true;
  canceller.join();
  EXPECT_TRUE(temporaries(folder.path()).empty());
}

}  // namespace
}  // namespace velkor_tarvo::native

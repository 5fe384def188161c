// Loads the built plug-in the way an audio server does and checks that the
// factory is the only symbol it exports.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Platform/Audio/AudioServerPlugIn.h"

namespace {

// The defined global and weak symbols of an ELF file's dynamic symbol table.
std::set<std::string> dynamicExports(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  if (header->e_ident[EI_CLASS] != ELFCLASS64 ||
      header->e_shoff + size_t(header->e_shnum) * sizeof(Elf64_Shdr) > bytes.size())
    return names;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strings = sections[sections[i].sh_link];
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
    for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s) {
      const unsigned binding = ELF64_ST_BIND(symbols[s].st_info);
      if (symbols[s].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(bytes.data() + strings.sh_offset + symbols[s].st_name);
    }
  }
  return names;
}

TEST(TarnwickAudioModule, ExportsOnlyTheFactory) {
  EXPECT_EQ(dynamicExports(TARNWICK_AUDIO_MODULE), std::set<std::string>{"TarnwickAudioCreate"});
}

TEST(TarnwickAudioModule, LoadsAndServesThePlugInType) {
  void* library = dlopen(TARNWICK_AUDIO_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create = reinterpret_cast<AudioServerPlugInFactory>(dlsym(library, "TarnwickAudioCreate"));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(dlsym(library, "_ZN8tarnwick5audio19TarnwickAudioDriverC1ENS1_11EnvironmentE"), nullptr);

  AudioValueRef type = AudioUUIDCreate(AudioUUIDBytes kAudioServerPlugInTypeUUIDBytes);
  auto driver = static_cast<AudioServerPlugInDriverRef>(create(nullptr, type));
  AudioValueRelease(type);
  ASSERT_NE(driver, nullptr);
  void* queried = nullptr;
  ASSERT_EQ((*driver)->QueryInterface(driver, AudioUUIDBytes kAudioServerPlugInDriverInterfaceUUIDBytes, &queried), 0);
  EXPECT_EQ(queried, driver);
  EXPECT_EQ((*driver)->Release(driver), 1u);

  // Without a host the plug-in still starts; its name comes from the
  // information file installed beside it.
  EXPECT_EQ((*driver)->Initialize(driver, nullptr), 0);
  const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0};
  AudioValueRef value = nullptr;
  uint32_t size = 0;
  ASSERT_EQ((*driver)->GetPropertyData(driver, 2, 0, &name, 0, nullptr, sizeof value, &size, &value), 0);
  ASSERT_TRUE(AudioValueIsString(value));
  EXPECT_EQ(std::string(value->u.string.bytes, value->u.string.length), "Tarnwick Speakers");
  AudioValueRelease(value);
  // The plug-in stays loaded: an audio server never unloads it either.
}

}  // namespace

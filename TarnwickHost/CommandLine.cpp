/*
 * Reads the program's arguments into a CommandLine value before the application object exists.
 * Checks run in a fixed order: options the parser rejects, then stray positional arguments, then
 * help, and only then are the three switches copied out. A check that ends the program sets
 * exitStatus and returns at once, so the switches keep their false defaults whenever exitStatus is
 * set.
 */
#include "TarnwickHost/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <string>

#include "TarnwickHost/Streaming/EncoderCapacityProcess.h"

namespace tarnwick {

namespace {

struct Options {
  QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
  QCommandLineOption pair{"pair", "Open the pairing window at start and print its code."};
  QCommandLineOption installAudioPlugIn{
      "install-audio-plugin",
      "Install or update the audio plug-in at start and start its plug-in host, as the menu's Install button does."};
  // Qt wants option names without leading dashes, so the first two characters of the shared
  // constant are cut off. The length is passed too, because a string_view need not end in a null.
  QCommandLineOption measure{QString::fromLatin1(EncoderCapacityProcess::argument.substr(2).data(),
                                                 qsizetype(EncoderCapacityProcess::argument.size() - 2)),
                             "Measure the video encoder's capacity and print it (used by the host itself)."};

  explicit Options(QCommandLineParser& parser) {
    measure.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.setApplicationDescription(
        "Tarnwick Host: shares this computer's screen, sound and camera with a paired device.");
    // The parser stores copies, so the hidden flag has to be set before this call.
    parser.addOptions({help, pair, installAudioPlugIn, measure});
  }
};

QStringList argumentList(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // Qt's parser skips the first entry as the program name and rejects an empty list.
  if (arguments.isEmpty()) arguments << "TarnwickHost";
  return arguments;
}

// The parser names the program after the application object's first
// argument; one exists only while the text is made.
std::string helpText(QCommandLineParser& parser, int argc, char** argv) {
  // QCoreApplication keeps a reference to this count, so it must be a variable that outlives the
  // application. At most 1 is passed, which leaves the options out of its sight.
  int count = argc > 0 ? 1 : 0;
  QCoreApplication application(count, argv);
  return parser.helpText().toStdString();
}

}  // namespace

CommandLine CommandLine::parse(int argc, char** argv) {
  QCommandLineParser parser;
  Options options(parser);
  CommandLine line;
  if (!parser.parse(argumentList(argc, argv))) {
    std::fprintf(stderr, "TarnwickHost: %s\nTry 'TarnwickHost --help' for more information.\n",
                 parser.errorText().toLocal8Bit().constData());
    line.exitStatus = 2;
    return line;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "TarnwickHost: unexpected argument '%s'\nTry 'TarnwickHost --help' for more information.\n",
                 parser.positionalArguments().first().toLocal8Bit().constData());
    line.exitStatus = 2;
    return line;
  }
  // Comes after the error checks, so "--help extra" prints no usage and ends with 2.
  if (parser.isSet(options.help)) {
    std::fputs(helpText(parser, argc, argv).c_str(), stdout);
    std::fflush(stdout);
    line.exitStatus = 0;
    return line;
  }
  line.pair = parser.isSet(options.pair);
  line.installAudioPlugIn = parser.isSet(options.installAudioPlugIn);
  line.measureEncoderCapacity = parser.isSet(options.measure);
  return line;
}

}  // namespace tarnwick

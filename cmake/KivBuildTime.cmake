# Run just before kiv is linked (cmake -DOUTPUT=<file.cpp> -P KivBuildTime.cmake):
# writes the source of the build's own time, which the help prints as the
# build date. Taking it at link time keeps a build with nothing changed from
# compiling anything.
string(TIMESTAMP now "%s" UTC)
file(WRITE ${OUTPUT} "extern \"C\" const long long kiv_build_unix_time = ${now};\n")

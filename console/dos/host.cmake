# What the whole build needs for an MS-DOS program, before any target: the
# start-up stub and the way into the BIOS are assembly, and a language has
# to be enabled at the top, above every target that links it.
enable_language(ASM)

# What the targets that run the built program share.

# uses_program(<target>): the target starts the built program, BALLOONSTORY_EXE, on the
# sample story in SAMPLE_DIR, and is rebuilt after it.
function(uses_program target)
  target_compile_definitions(${target} PRIVATE
    BALLOONSTORY_EXE="$<TARGET_FILE:balloonstory>"
    SAMPLE_DIR="${PROJECT_SOURCE_DIR}/sample")
  add_dependencies(${target} balloonstory)
endfunction()

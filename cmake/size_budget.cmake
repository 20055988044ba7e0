# add_size_budget_test(NAME FILE MOST_BYTES): a test that prints FILE's
# size and fails once it has grown past MOST_BYTES.
function(add_size_budget_test name file most_bytes)
  add_test(NAME ${name}
    COMMAND bash -c "size=$(stat -c %s \"$0\") && echo \"\${0##*/}: $size bytes, at most $1\" && ((size <= $1))"
            ${file} ${most_bytes})
endfunction()

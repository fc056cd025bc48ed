# The body of a long validation results file (Markdown) from the lines its runs gathered:
# "@@run NAME" opens a run's section, "@@commit COMMIT" names the code it ran (shown in the
# heading when the variable commits is set) and "@@time SECONDS" gives its time; "### title" followed by
# a header row and its rule opens a table, and the "|" rows after it are that table's rows;
# every other line is kept in the run's block of other lines. The rows of one table (one title
# and header) printed in several pieces, between the rows of others, are joined in one table,
# the tables in the order they first appear.
#   awk [-v commits=1] -f results_tables.awk GATHERED
function flush(   k) {
  if (name == "") return
  printf "\n## `%s` (%s s%s)\n", name, time, commits != "" && commit != "" ? ", commit " commit : ""
  for (k = 1; k <= count; ++k) printf "\n%s", body[order[k]]
  if (other != "") printf "\nOther lines it printed:\n\n%s", other
  for (k = 1; k <= count; ++k) delete body[order[k]]
  name = ""; other = ""; time = "?"; commit = ""; count = 0; current = ""; expect = 0
}
BEGIN { time = "?"; count = 0; expect = 0 }
{ gsub(/\033\[[0-9;]*m/, "") }  # the colours of the test output
/^@@run / { flush(); name = substr($0, 7); next }
/^@@commit / { commit = substr($0, 10); next }
/^@@time / { time = $2; next }
/^### / { title = $0; expect = 2; next }
/^[|]/ {
  if (expect == 2) {  # the header of the table just titled
    current = title "\n" $0
    fresh = !(current in body)
    if (fresh) { order[++count] = current; body[current] = title "\n\n" $0 "\n" }
    expect = 1
  } else if (expect == 1) {  # its rule
    if (fresh) body[current] = body[current] $0 "\n"
    expect = 0
  } else if (current != "") {
    body[current] = body[current] $0 "\n"
  } else {
    other = other "    " $0 "\n"
  }
  next
}
{ other = other "    " $0 "\n" }
END { flush() }

# fish completion for printfile, the name under which tarnwick prints a file.
complete -c printfile -f
complete -c printfile -s y -l yes -d 'skip the confirmation'
complete -c printfile -s c -l profile -x -a '(__tarnwick_profiles)' -d 'use that profile once'
complete -c printfile -n '__tarnwick_at printfile' -F
# The helpers live with tarnwick's completion.
functions -q __tarnwick_at; or source (status dirname)/tarnwick.fish

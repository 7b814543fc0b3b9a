# fish completion for tarnwick (printfile.fish reuses it for the printfile name).

# The profile names, from the list command (offline: it reads only config.json). The
# current profile's line starts with "★ ", the others with two spaces; names hold no
# spaces, so the name is the first word after that mark.
function __tarnwick_profiles
    set -l prog (commandline -opc)[1]
    # "printfile list" would print a file: ask the tarnwick beside it.
    if string match -qi -r '^(.*/)?printfile(\.exe)?$' -- $prog
        set prog (string replace -r '[^/]*$' tarnwick -- $prog)
    end
    command -q $prog; or return
    NO_COLOR=1 command $prog list </dev/null 2>/dev/null |
        string replace -rf '^(?:★ |  )(\S+).*' '$1'
end

# The positional words before the cursor, as the program will see them; none after
# -h or -v, which put their word first.
function __tarnwick_positional
    set -l tokens (commandline -opc)
    set -l words
    if string match -qi -r '^(.*/)?printfile(\.exe)?$' -- $tokens[1]
        set words printfile
    end
    set -l skip 0
    for w in $tokens[2..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $w
            case -l --lang -c --profile
                set skip 1
            case -y --yes --here
            case -h --help -v --version
                test "$words[1]" = printfile; or return 1
            case --init
                set -a words init
            case '*'
                set -a words $w
        end
    end
    # The cursor is on the value of -l or -c: that option's own completion answers.
    test $skip -eq 0; or return 1
    test (count $words) -gt 0; and printf '%s\n' $words
    return 0
end

function __tarnwick_at
    set -l words (__tarnwick_positional); or return 1
    test (count $words) -eq (count $argv); or return 1
    test (count $argv) -eq 0; or test "$words[1]" = "$argv[1]"
end

complete -c tarnwick -f
complete -c tarnwick -s y -l yes -d 'skip the confirmation'
complete -c tarnwick -s c -l profile -x -a '(__tarnwick_profiles)' -d 'use that profile once'
complete -c tarnwick -s l -l lang -x -d 'language name or id'
complete -c tarnwick -l here -d 'also bind the current folder (.tarnwick)'
complete -c tarnwick -l init -x -d 'set up from a problem page'
complete -c tarnwick -s h -l help -d 'print the help'
complete -c tarnwick -s v -l version -d 'print the version'

complete -c tarnwick -n '__tarnwick_at' -F
complete -c tarnwick -n '__tarnwick_at' -a use -d 'switch to a profile'
complete -c tarnwick -n '__tarnwick_at' -a list -d 'list the profiles'
complete -c tarnwick -n '__tarnwick_at' -a help -d 'print the help'
complete -c tarnwick -n '__tarnwick_at' -a version -d 'print the version'
complete -c tarnwick -n '__tarnwick_at' -a info -d 'current contest, identity, problems, languages'
complete -c tarnwick -n '__tarnwick_at' -a login -d 'log in again'
complete -c tarnwick -n '__tarnwick_at' -a logout -d "forget this profile's session"
complete -c tarnwick -n '__tarnwick_at' -a status -d 'your recent submissions here'
complete -c tarnwick -n '__tarnwick_at' -a printfile -d 'print a file (ICPC/CCPC only)'
complete -c tarnwick -n '__tarnwick_at use' -a '(__tarnwick_profiles)'
complete -c tarnwick -n '__tarnwick_at printfile' -F

#!/usr/bin/perl
# Writes a KeePass database with File::KeePass from a description, then reads
# the version-1 file back with File::KeePass and prints what it found.
#
#   file_keepass.pl DESCRIPTION.json OUT.kdb [OUT.kdbx]
#
# The description (JSON): "password" (hex of its UTF-8 bytes, or null),
# "key_file" (a path, or null), "rounds", and "groups": a list of groups, each
# {"title", "groups", "entries"}, an entry {"title", "username", "password",
# "url", "comment", "binary": {name: data}}; every text and every attachment
# name and data as hex of its bytes. The same object is saved to every file
# named. The output is the tree File::KeePass loads from OUT.kdb, as canonical
# JSON in the same form (texts as hex; groups as "groups", entries as
# "entries").
use strict;
use warnings;
use File::KeePass;
use JSON::PP;

my ($description, @outputs) = @ARGV;
die "usage: $0 DESCRIPTION.json OUT.kdb [OUT.kdbx]\n" unless $description && @outputs;

open my $in, '<', $description or die "$description: $!\n";
my $spec = decode_json(do { local $/; <$in> });
close $in;

sub unhex { my $h = shift; return defined $h ? pack('H*', $h) : undef }
sub tohex { my $s = shift; return defined $s ? unpack('H*', $s) : '' }

my $db = File::KeePass->new;
sub add_groups {
    my ($groups, $parent) = @_;
    for my $g (@$groups) {
        my $made = $db->add_group({title => unhex($g->{title}), ($parent ? (group => $parent) : ())});
        for my $e (@{ $g->{entries} || [] }) {
            my %binary = map { unhex($_) => unhex($e->{binary}{$_}) } keys %{ $e->{binary} || {} };
            $db->add_entry({
                (map { $_ => unhex($e->{$_} // '') } qw(title username password url comment)),
                binary => \%binary,
                group  => $made,
            });
        }
        add_groups($g->{groups} || [], $made);
    }
}
add_groups($spec->{groups}, undef);

my $password = unhex($spec->{password});
my $secret = $spec->{key_file} ? [$password, $spec->{key_file}] : $password;
for my $out (@outputs) {
    $db->save_db($out, $secret, {rounds => $spec->{rounds}});
}

my $loaded = File::KeePass->new;
$loaded->load_db($outputs[0], $secret, {auto_lock => 0});
sub dump_groups {
    my ($groups) = @_;
    return [map {
        my $g = $_;
        +{
            title   => tohex($g->{title}),
            groups  => dump_groups($g->{groups} || []),
            entries => [map {
                my $e = $_;
                my $bin = $e->{binary} || {};
                +{
                    (map { $_ => tohex($e->{$_}) } qw(title username password url comment)),
                    binary => {map { tohex($_) => tohex($bin->{$_}) } keys %$bin},
                }
            } @{ $g->{entries} || [] }],
        }
    } @$groups];
}
print JSON::PP->new->canonical->encode({groups => dump_groups($loaded->groups)}), "\n";

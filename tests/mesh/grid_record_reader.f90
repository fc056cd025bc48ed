! Independent reader of the three-dimensional GRID files: Fortran unformatted sequential
! access, whose record markers are the 4-byte byte counts around every record. Prints every
! record it reads, one per line: "V index x y z", "C index n1 ... n8", "B index n1 ... n4 code".
program grid_record_reader
  implicit none
  integer :: ios, idx, nodes(8), bnd(5)
  double precision :: x, y, z

  open(10, file='GRID.vrt', form='unformatted', access='sequential', status='old', action='read')
  do
    read(10, iostat=ios) idx, x, y, z
    if (ios /= 0) exit
    write(*, '(a, i0, 3(1x, es25.17))') 'V ', idx, x, y, z
  end do
  close(10)

  open(11, file='GRID.cel', form='unformatted', access='sequential', status='old', action='read')
  do
    read(11, iostat=ios) idx, nodes
    if (ios /= 0) exit
    write(*, '(a, i0, 8(1x, i0))') 'C ', idx, nodes
  end do
  close(11)

  open(12, file='GRID.bnd', form='unformatted', access='sequential', status='old', action='read')
  do
    read(12, iostat=ios) idx, bnd
    if (ios /= 0) exit
    write(*, '(a, i0, 5(1x, i0))') 'B ', idx, bnd
  end do
  close(12)
end program grid_record_reader
